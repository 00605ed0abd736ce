#pragma once

// Shared by the pb targets: a script state with the pb module and the checks, written in Lua
// as a script uses the module, and the message types a descriptor set defines.

#include <google/protobuf/descriptor.pb.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/lua/State.h"
#include "platform/lua/pb/PbModule.h"

namespace qorvale::fuzz {

// Checks written as a script uses the module; each gives (done, problem), problem nil when
// all is well. roundtrip(type, bytes): a payload that decodes must encode, and the encoding
// must decode to an equal table and encode to the same bytes again. fresh(type): a message
// decoded from no bytes must encode. load_set(bytes): done when the set loaded, and then it must
// load again. A refusal must say why. Tables compare by a canonical text: keys sorted,
// numbers with 17 digits, strings quoted.
inline constexpr const char* kPbChecks = R"(
local function less(a, b)
  if type(a) ~= type(b) then return type(a) < type(b) end
  if type(a) == "boolean" then return not a and b end
  return a < b
end
local function dump(v)
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) == "number" then return string.format("%.17g", v) end
  if type(v) ~= "table" then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, less)
  local parts = {}
  for i, k in ipairs(keys) do parts[i] = "[" .. dump(k) .. "]=" .. dump(v[k]) end
  return "{" .. table.concat(parts, ",") .. "}"
end
local function refusal(err)
  if type(err) ~= "string" or err == "" then return "a refusal without a message" end
end
function roundtrip(name, bytes)
  local t, err = pb.decode(name, bytes)
  if t == nil then return false, refusal(err) end
  local again, why = pb.encode(name, t)
  if again == nil then return true, "a decoded " .. name .. " does not encode: " .. tostring(why) end
  local t2, why2 = pb.decode(name, again)
  if t2 == nil then
    return true, "a re-encoded " .. name .. " does not decode: " .. tostring(why2)
  end
  if dump(t) ~= dump(t2) then return true, "a re-encoded " .. name .. " decodes to another table" end
  if pb.encode(name, t2) ~= again then return true, "encoding " .. name .. " is not stable" end
  return true, nil
end
function fresh(name)
  local t, err = pb.decode(name, "")
  if t == nil then return false, refusal(err) end
  local bytes, why = pb.encode(name, t)
  if bytes == nil then return true, "an empty " .. name .. " does not encode: " .. tostring(why) end
  return true, nil
end
function load_set(bytes)
  local ok, err = pb.load(bytes)
  if not ok then return false, refusal(err) end
  local again, why = pb.load(bytes)
  if not again then return true, "a loaded set does not load again: " .. tostring(why) end
  return true, nil
end
)";

inline std::unique_ptr<lua::State> NewPbState() {
  auto state = std::make_unique<lua::State>();
  lua::OpenPbModule(state->L());
  state->DoString(kPbChecks, "pb-checks");
  return state;
}

// Calls the check `name` with string arguments. Fails the input when the check finds a
// problem or raises; gives whether it was done (decoded, loaded).
inline bool RunCheck(lua::State& state, const char* name,
                     std::initializer_list<std::string_view> args) {
  lua_State* L = state.L();
  const int top = lua_gettop(L);
  lua_getglobal(L, name);
  for (const std::string_view arg : args) {
    lua_pushlstring(L, arg.data(), arg.size());
  }
  if (lua_pcall(L, static_cast<int>(args.size()), 2, 0) != 0) {
    Fail(std::string("the check '") + name + "' raised: " + lua_tostring(L, -1));
  }
  if (lua_type(L, -1) == LUA_TSTRING) {
    Fail(lua_tostring(L, -1));
  }
  const bool done = lua_toboolean(L, -2) != 0;
  lua_settop(L, top);
  return done;
}

// The full names of every message type the files of a descriptor set define, nested ones too,
// with or without the entry types that protoc makes for map fields.
inline std::vector<std::string> MessageTypes(const google::protobuf::FileDescriptorSet& set,
                                             bool withMapEntries) {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, const google::protobuf::DescriptorProto*>> open;
  for (const auto& file : set.file()) {
    const std::string prefix = file.package().empty() ? "" : file.package() + ".";
    for (const auto& message : file.message_type()) {
      open.emplace_back(prefix + message.name(), &message);
    }
  }
  while (!open.empty()) {
    auto [name, message] = open.back();
    open.pop_back();
    for (const auto& nested : message->nested_type()) {
      open.emplace_back(name + "." + nested.name(), &nested);
    }
    if (withMapEntries || !message->options().map_entry()) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace qorvale::fuzz
