#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/State.h"
#include "platform/lua/pb/PbModule.h"
#include "support/TempDir.h"

namespace qorvale::lua::testing {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs protoc in the fixture folder with `input` on its standard input; gives its
// standard output, and throws with its error output when it fails.
inline std::string Protoc(const qorvale::testing::TempDir& dir, const std::string& arguments,
                          const std::string& input = "") {
  WriteFile(dir / "protoc.in", input);
  const std::string command = "cd '" QORVALE_PB_FIXTURES "' && '" QORVALE_PROTOC "' " + arguments +
                              " < '" + (dir / "protoc.in").string() + "' > '" +
                              (dir / "protoc.out").string() + "' 2> '" +
                              (dir / "protoc.err").string() + "'";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("protoc " + arguments + " failed: " + ReadFile(dir / "protoc.err"));
  }
  return ReadFile(dir / "protoc.out");
}

// A descriptor set of `files` (paths below `include`, itself below the fixture folder).
inline std::string DescriptorSet(const qorvale::testing::TempDir& dir, const std::string& files,
                                 const std::string& options = "--include_imports",
                                 const std::string& include = ".") {
  const auto out = dir / "set.pb";
  Protoc(dir,
         "-I " + include + " " + options + " --descriptor_set_out='" + out.string() + "' " + files);
  return ReadFile(out);
}

inline constexpr const char* kAllFiles = "role.proto legacy.proto";

inline constexpr const char* kHelpers = R"(
local function less(a, b)
  if type(a) ~= type(b) then return type(a) < type(b) end
  if type(a) == "boolean" then return not a and b end
  return a < b
end
function dump(v)
  if type(v) == "string" then
    local quoted = string.format("%q", v)
    return (quoted:gsub("[\128-\255]", function(c) return "\\" .. c:byte() end))
  end
  if type(v) == "number" then return string.format("%.17g", v) end
  if type(v) ~= "table" then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, less)
  local parts = {}
  for i, k in ipairs(keys) do
    local key = type(k) == "string" and k:match("^[%a_][%w_]*$") and k or "[" .. dump(k) .. "]"
    parts[i] = key .. "=" .. dump(v[k])
  end
  return "{" .. table.concat(parts, ",") .. "}"
end
function must(a, b)
  if a == nil or a == false then error(b, 2) end
  return a
end
)";

// A fresh script state with the pb module open, and Lua helpers:
//   dump(v)  a canonical text of v: keys sorted, strings quoted (bytes past 127 as \ddd),
//            numbers with 17 digits
//   must(a, b)  a, or an error with b when a is nil or false
class PbTest : public ::testing::Test {
 protected:
  PbTest() {
    OpenPbModule(state.L());
    state.DoString(kHelpers, "pb-test");
  }

  void SetBytes(const char* name, const std::string& bytes) {
    lua_pushlstring(state.L(), bytes.data(), bytes.size());
    lua_setglobal(state.L(), name);
  }

  // Loads the descriptor set of `files` into the state; gives pb.load's error or "".
  std::string Load(const std::string& files, const std::string& options = "--include_imports",
                   const std::string& include = ".") {
    SetBytes("descriptors", DescriptorSet(dir, files, options, include));
    return Eval<std::string>(state, "select(2, pb.load(descriptors)) or ''");
  }

  qorvale::testing::TempDir dir;
  State state;
};

}  // namespace qorvale::lua::testing
