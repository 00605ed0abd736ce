#include "platform/lua/Convert.h"

#include <cstdio>
#include <string>

#include "platform/lua/Internal.h"

namespace qorvale::lua::detail {

const char kValueTypeKeys[kValueTypeCount] = {};

namespace {

struct ValueTypeLayout {
  const char* name;
  int count;
  const char* fields[4];
};

constexpr ValueTypeLayout kLayouts[] = {
    {"Vector3", 3, {"x", "y", "z", nullptr}},     {"Quaternion", 4, {"x", "y", "z", "w"}},
    {"Color", 4, {"r", "g", "b", "a"}},           {"Rect", 4, {"x", "y", "width", "height"}},
    {"Vector2", 2, {"x", "y", nullptr, nullptr}}, {"Vector4", 4, {"x", "y", "z", "w"}},
};

const ValueTypeLayout& LayoutOf(ValueType type) {
  return kLayouts[static_cast<int>(type)];
}

std::string FormatNumber(lua_Number number) {
  char text[32];
  std::snprintf(text, sizeof text, LUA_NUMBER_FMT, number);
  return text;
}

}  // namespace

const char* ValueTypeName(ValueType type) {
  return LayoutOf(type).name;
}

std::span<const char* const> ValueTypeFields(ValueType type) {
  const ValueTypeLayout& layout = LayoutOf(type);
  return {layout.fields, static_cast<std::size_t>(layout.count)};
}

std::string DescribeValue(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type == LUA_TNONE) return "no value";
  if (type == LUA_TUSERDATA) {
    if (const TypeInfo* info = TypeOf(L, index); info != nullptr) return info->name;
  }
  return lua_typename(L, type);
}

void ThrowExpected(lua_State* L, int index, std::string_view expected) {
  throw TypeError(std::string(expected) + " expected, got " + DescribeValue(L, index));
}

void ThrowNotIntegral(lua_State* L, int index, std::string_view range) {
  if (lua_type(L, index) != LUA_TNUMBER) ThrowExpected(L, index, "number");
  const lua_Number number = lua_tonumber(L, index);
  if (number != std::floor(number)) {
    throw TypeError("integer expected, got " + FormatNumber(number));
  }
  throw TypeError("integer " + FormatNumber(number) + " out of range (" + std::string(range) + ")");
}

bool IsIntegral(lua_State* L, int index, double lo, double hi) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const lua_Number number = lua_tonumber(L, index);
  return number >= lo && number < hi && number == std::floor(number);
}

std::string ToStringValue(lua_State* L, int index) {
  lua_pushvalue(L, index);  // lua_tolstring converts in place; keep the argument a number
  std::size_t size = 0;
  const char* text = lua_tolstring(L, -1, &size);
  std::string result(text, size);
  lua_pop(L, 1);
  return result;
}

void PushValueType(lua_State* L, ValueType type, const float* fields) {
  const ValueTypeLayout& layout = LayoutOf(type);
  lua_createtable(L, 0, layout.count);
  for (int i = 0; i < layout.count; ++i) {
    lua_pushnumber(L, fields[i]);
    lua_setfield(L, -2, layout.fields[i]);
  }
  lua_pushlightuserdata(L, const_cast<char*>(&kValueTypeKeys[static_cast<int>(type)]));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_istable(L, -1)) {
    lua_setmetatable(L, -2);
  } else {
    lua_pop(L, 1);
  }
}

namespace {

// Reads the number in `field` into `out`; false when the field holds no number.
bool ReadField(lua_State* L, int index, const char* field, float* out) {
  lua_pushstring(L, field);
  lua_rawget(L, index);
  const bool ok = lua_type(L, -1) == LUA_TNUMBER;
  if (ok && out != nullptr) *out = static_cast<float>(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return ok;
}

}  // namespace

void GetValueType(lua_State* L, int index, ValueType type, float* fields) {
  const ValueTypeLayout& layout = LayoutOf(type);
  if (!lua_istable(L, index)) ThrowExpected(L, index, layout.name);
  index = AbsIndex(L, index);
  for (int i = 0; i < layout.count; ++i) {
    if (!ReadField(L, index, layout.fields[i], &fields[i])) {
      throw TypeError(std::string(layout.name) + " expected, got table without number field '" +
                      layout.fields[i] + "'");
    }
  }
}

bool IsValueType(lua_State* L, int index, ValueType type) {
  const ValueTypeLayout& layout = LayoutOf(type);
  if (!lua_istable(L, index)) return false;
  index = AbsIndex(L, index);
  for (int i = 0; i < layout.count; ++i) {
    if (!ReadField(L, index, layout.fields[i], nullptr)) return false;
  }
  return true;
}

}  // namespace qorvale::lua::detail
