/*
 * Checks the listing of the script API that `RunApi` prints, in its text, markdown and luals
 * formats. Most checks call the command in-process and capture its two streams as strings, so that
 * exit code, output and messages can be judged separately. The cases are data: a format and lines
 * that its output must hold, run through one parameterised test. The luals output is also written
 * to a file by the real binary and then executed in a Lua state, which shows that it is valid as a
 * program and not just as text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/ApiCommand.h"
#include "app/RunCommand.h"
#include "platform/lua/LuaError.h"
#include "platform/lua/State.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace qorvale::app {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Binary mode keeps the bytes as the command wrote them. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Output {
  int code;
  std::string out;
  std::string err;
};

// Uses fresh streams for every call, so the results of two calls can be compared byte for byte.
Output Api(ApiOptions options) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunApi(options, out, err);
  return {code, out.str(), err.str()};
}

struct FormatCase {
  const char* format;
  std::vector<std::string> lines;  // each must appear as a whole line
};

class ApiFormats : public ::testing::TestWithParam<FormatCase> {};

// One line of each kind of member, in each format.
TEST_P(ApiFormats, ShowTheRegisteredSurface) {
  // With `std::nullopt` in place of a path, the listing goes to the stream, where it is captured.
  const Output run = Api({GetParam().format, std::nullopt});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.err, IsEmpty());
  for (const auto& line : GetParam().lines) {
    // The added newline lets the very first line of the output match too. With a newline on both
    // sides, `  value Escape = 27` cannot be satisfied by a line that goes on, such as `  value
    // Escape = 270`.
    EXPECT_THAT("\n" + run.out, HasSubstr("\n" + line + "\n")) << GetParam().format;
  }
  // A second call must give the same bytes; an order that changes between calls would show up
  // here.
  EXPECT_EQ(Api({GetParam().format, std::nullopt}).out, run.out) << "not deterministic";
}

// The format string also becomes the suffix of the test name, so formats must be unique and
// consist of characters GoogleTest accepts in names. A new format needs another `FormatCase`; the
// test body stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiFormats,
    ::testing::Values(
        FormatCase{"text",
                   {"class Transform : Component", "  property childCount: integer (read-only)",
                    "  method SetParent(Transform?)", "  method SetParent(Transform?, boolean)",
                    "  constructor New(string) -> SceneObject?",
                    "  static method Find(string) -> SceneObject?",
                    "  static property main: Camera? (read-only)", "enum KeyCode",
                    "  value Escape = 27", "  static method IntToEnum(integer) -> KeyCode",
                    "  static method encodeWP_(bytes) -> bytes",
                    // Converted types under their script names.
                    "  method GetComponent(table|string) -> Component?",
                    "  method GetComponents(table|string) -> Component[]",
                    "  property sizeDelta: Vector2", "  method GetLocalCorners() -> Vector3[]",
                    "  method ScreenPointToRay(Vector3) -> Ray", "  method AddListener(function)"}},
        FormatCase{"markdown",
                   {"## class Transform : Component",
                    "| `childCount` | property | `integer "
                    "(read-only)` |  |",
                    "| `SetParent` | method | `(Transform?, boolean)` |  |", "## enum KeyCode",
                    "| `Escape` | 27 |"}},
        FormatCase{"luals",
                   {"---@meta",
                    "---@class Vector3",
                    "---@field x number",
                    "---@class Transform : Component",
                    "---@field childCount integer (read-only)",
                    "---@field position Vector3",
                    "---@param arg1 Transform?",
                    "---@overload fun(self: Transform, arg1: Transform?, arg2: boolean)",
                    "function Transform:SetParent(arg1) end",
                    "---@overload fun(arg1: string): SceneObject?",
                    "---@enum KeyCode",
                    "  Escape = 27,",
                    "---@return KeyCode",
                    "function KeyCode.IntToEnum(value) end",
                    "---@enum Network.ReconnectStatus",
                    "function Network.encodeWP_(arg1) end",
                    "---@class Vector2",
                    "---@class Vector4",
                    "---@class Ray",
                    "---@field direction Vector3",
                    "---@field sizeDelta Vector2"}}),
    [](const auto& param) { return std::string(param.param.format); });

// Without the language server in this Debian, the annotation file must at least be Lua that
// runs: it declares every class table, so a nested type finds its enclosing one.
TEST(ApiCommandTest, TheAnnotationFileLoadsAsLua) {
  const testing::TempDir dir;
  const auto file = dir / "api.lua";
  const testing::ChildRun run =
      testing::RunChild({QORVALE_BINARY, "api", "--format", "luals", "-o", file.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // With `-o` the listing goes to the file, and nothing of it may leak to standard output.
  EXPECT_EQ(run.out, "");
  const std::string text = ReadFile(file);
  lua::State state;
  // The leading `@` tells Lua that the chunk name is a file name, so an error would be reported as
  // `api.lua:LINE`.
  EXPECT_NO_THROW(state.DoString(text, "@api.lua"));
  // Runs in the same state, so it sees the global tables that the annotation file has just
  // created. `ok` is deliberately not a Lua local: the C API call below could not find it
  // otherwise.
  state.DoString(
      "ok = type(Transform.SetParent) == 'function' and "
      "Network.ReconnectStatus.Check ~= nil and GameLuaAPI.eChannel.eChannel_Max == 6",
      "check");
  lua_getglobal(state.L(), "ok");
  // A missing `ok` is nil, which converts to false and fails the test.
  EXPECT_TRUE(lua_toboolean(state.L(), -1));
}

TEST(ApiCommandTest, BadOptionsAndUnwritableOutput) {
  // The bad format is tried twice: through the binary's command line, then by calling `RunApi`
  // directly, which must refuse it with the same code.
  const testing::ChildRun badFormat = testing::RunChild({QORVALE_BINARY, "api", "--format", "xml"});
  EXPECT_EQ(badFormat.exitCode, kExitUsage);
  EXPECT_THAT(badFormat.err, HasSubstr("--format"));
  EXPECT_EQ(Api({"xml", std::nullopt}).code, kExitUsage);

  const testing::TempDir dir;
  // The parent folder does not exist. The command has to fail with 1, name the file, and not
  // create the folder on the way.
  const Output unwritable = Api({"text", dir / "missing" / "api.txt"});
  EXPECT_EQ(unwritable.code, 1);
  EXPECT_THAT(unwritable.err, HasSubstr("api.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace qorvale::app
