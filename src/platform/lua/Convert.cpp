/*
 * Moves math value types between float arrays and Lua tables, and builds the type error messages
 * for conversions. One layout table drives both directions: pushing writes the named fields and
 * attaches a metatable found in the registry, while reading and testing fetch the same fields raw
 * and require numbers. The reading and testing functions leave the Lua stack as they found it,
 * also when they throw.
 */
#include "platform/lua/Convert.h"

#include <cstdio>
#include <string>

#include "platform/lua/Internal.h"

namespace qorvale::lua::detail {

// Only the addresses matter: each element's address is the registry key of one type's metatable.
const char kValueTypeKeys[kValueTypeCount] = {};

namespace {

struct ValueTypeLayout {
  const char* name;
  int count;
  const char* fields[4];
  std::size_t lengths[4];
};

// Rows follow the order of the ValueType enum, because LayoutOf indexes by its value. Slots past
// count are never read.
constexpr ValueTypeLayout kLayouts[] = {
    {"Vector3", 3, {"x", "y", "z", nullptr}, {1, 1, 1, 0}},
    {"Quaternion", 4, {"x", "y", "z", "w"}, {1, 1, 1, 1}},
    {"Color", 4, {"r", "g", "b", "a"}, {1, 1, 1, 1}},
    {"Rect", 4, {"x", "y", "width", "height"}, {1, 1, 5, 6}},
    {"Vector2", 2, {"x", "y", nullptr, nullptr}, {1, 1, 0, 0}},
    {"Vector4", 4, {"x", "y", "z", "w"}, {1, 1, 1, 1}},
};

// Checked at compile time, since PushFields passes the stored lengths to Lua unmeasured.
constexpr bool LengthsMatch() {
  for (const ValueTypeLayout& layout : kLayouts) {
    for (int i = 0; i < layout.count; ++i) {
      if (std::char_traits<char>::length(layout.fields[i]) != layout.lengths[i]) return false;
    }
  }
  return true;
}
static_assert(LengthsMatch(), "a field name's length is wrong");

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
    // Userdata without type information falls through to Lua's plain type name.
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
  // NaN is unequal to itself and so is reported here; infinity equals its floor and gets the range
  // message. For a byte, 3.5 stops here and 300 goes on to the range error.
  if (number != std::floor(number)) {
    throw TypeError("integer expected, got " + FormatNumber(number));
  }
  throw TypeError("integer " + FormatNumber(number) + " out of range (" + std::string(range) + ")");
}

bool IsIntegral(lua_State* L, int index, double lo, double hi) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const lua_Number number = lua_tonumber(L, index);
  // NaN fails the comparisons. The upper bound is exclusive, so limits such as 2^64 stay exact as
  // doubles.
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
    // With no metatable registered, drop the looked-up value so that the plain table is the single
    // result.
    lua_pop(L, 1);
  }
}

namespace {

// Pushes the raw values of the layout's fields, in order.
void PushFields(lua_State* L, int index, const ValueTypeLayout& layout) {
  for (int i = 0; i < layout.count; ++i) {
    lua_pushlstring(L, layout.fields[i], layout.lengths[i]);
    // Raw access ignores __index, so a field must be in the table itself. The index must be
    // absolute, as each push moves the top.
    lua_rawget(L, index);
  }
}

// The first field whose pushed value is no number, or -1.
int FirstNonNumber(lua_State* L, const ValueTypeLayout& layout) {
  for (int i = 0; i < layout.count; ++i) {
    // For three fields the offsets run -3, -2, -1, with the first field deepest.
    if (lua_type(L, i - layout.count) != LUA_TNUMBER) return i;
  }
  return -1;
}

}  // namespace

void GetValueType(lua_State* L, int index, ValueType type, float* fields) {
  const ValueTypeLayout& layout = LayoutOf(type);
  if (!lua_istable(L, index)) ThrowExpected(L, index, layout.name);
  index = AbsIndex(L, index);
  PushFields(L, index, layout);
  const int missing = FirstNonNumber(L, layout);
  // The output array is written only when every field is a number.
  if (missing < 0) {
    for (int i = 0; i < layout.count; ++i) {
      fields[i] = static_cast<float>(lua_tonumber(L, i - layout.count));
    }
  }
  // Pop before throwing, so the error path leaves the stack balanced too.
  lua_pop(L, layout.count);
  if (missing >= 0) {
    throw TypeError(std::string(layout.name) + " expected, got table without number field '" +
                    layout.fields[missing] + "'");
  }
}

// Judges by fields, not metatable: a plain table {x = 1, y = 2} passes as Vector2, and so does a
// Vector3, whose z is ignored.
bool IsValueType(lua_State* L, int index, ValueType type) {
  const ValueTypeLayout& layout = LayoutOf(type);
  if (!lua_istable(L, index)) return false;
  index = AbsIndex(L, index);
  PushFields(L, index, layout);
  const bool numbers = FirstNonNumber(L, layout) < 0;
  lua_pop(L, layout.count);
  return numbers;
}

}  // namespace qorvale::lua::detail
