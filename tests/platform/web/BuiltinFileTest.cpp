#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/web/WebClient.h"
#include "support/RuntimeFixture.h"

namespace qorvale::platform {
namespace {

using ::testing::StartsWith;

class BuiltinFileTest : public testing::RuntimeFixture {
 protected:
  BuiltinFileTest() {
    const auto root = runtime->config().builtinPath;
    std::filesystem::create_directories(root / "sub");
    Write(root / "a.txt", "alpha");
    Write(root / "sub" / "b.bin", std::string("\0\x01\xff", 3));
    Write(root / "empty.txt", "");
    Write(dir.path() / "secret.txt", "outside");
  }

  static void Write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  std::shared_ptr<WebRequest> Read(const std::string& name) {
    auto request = runtime->web().RequestBuiltinFile(name);
    EXPECT_FALSE(request->isDone()) << "completes on a later frame";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!request->isDone() && std::chrono::steady_clock::now() < deadline) {
      engine().RunFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return request;
  }
};

TEST_F(BuiltinFileTest, ReadsFilesOfTheBuiltinFolder) {
  struct Case {
    std::string name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"a.txt", "alpha"},
      {"sub/b.bin", std::string("\0\x01\xff", 3)},
      {"empty.txt", ""},
      {"dots..in..name.txt", "x"},
  };
  Write(runtime->config().builtinPath / "dots..in..name.txt", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Read(c.name);
    EXPECT_EQ(request->state(), WebRequestState::Finished);
    EXPECT_EQ(request->error(), "");
    EXPECT_EQ(request->text(), c.content);
    EXPECT_EQ(request->byteCount(), c.content.size());
  }
}

TEST_F(BuiltinFileTest, MissingAndRefusedNamesEndWithAnError) {
  struct Case {
    std::string name;
    std::string error;
  };
  const auto root = runtime->config().builtinPath;
  const std::vector<Case> cases = {
      {"missing.txt", "file not found: " + (root / "missing.txt").string()},
      {"sub", "file not found: " + (root / "sub").string()},
      {"../secret.txt", "refused built-in file name"},
      {"sub/../../secret.txt", "refused built-in file name"},
      {"sub/..", "refused built-in file name"},
      {"sub\\..\\..\\secret.txt", "refused built-in file name"},
      {"./sub/b.bin", "refused built-in file name (has a '.' part)"},
      {"sub//b.bin", "refused built-in file name (has an empty part)"},
      {"sub/", "refused built-in file name (has an empty part)"},
      {"sub\\b.bin", "refused built-in file name (holds a backslash)"},
      {(dir.path() / "secret.txt").string(), "refused built-in file name"},
      {"", "refused built-in file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = Read(c.name);
    EXPECT_EQ(request->state(), WebRequestState::Error);
    EXPECT_THAT(request->error(), StartsWith(c.error));
    EXPECT_TRUE(request->bytes().empty());
  }
}

}  // namespace
}  // namespace qorvale::platform
