#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lua/State.h"

namespace qorvale {

// Any script value, as text the way tostring shows it: the log functions take any value.
struct AnyText {
  std::string text;
};

}  // namespace qorvale

namespace qorvale::lua {
template <>
struct Convert<AnyText> {
  // As the script's own tostring shows it, __tostring included.
  static AnyText Get(lua_State* L, int index) {
    const int absolute = index > 0 ? index : lua_gettop(L) + index + 1;
    lua_getglobal(L, "tostring");
    lua_pushvalue(L, absolute);
    if (lua_pcall(L, 1, 1, 0) != 0 || lua_type(L, -1) != LUA_TSTRING) {
      lua_pop(L, 1);
      return {luaL_typename(L, absolute)};
    }
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    AnyText result{std::string(text, length)};
    lua_pop(L, 1);
    return result;
  }
  static bool Is(lua_State* /*L*/, int /*index*/) { return true; }
};
}  // namespace qorvale::lua

namespace qorvale {

inline std::vector<std::string> Texts(std::initializer_list<AnyText> values) {
  std::vector<std::string> texts;
  for (const auto& v : values) {
    texts.push_back(v.text);
  }
  return texts;
}

// Format functions of a class's scripts: the format and up to eight values.
template <void (*Write)(std::string_view, std::span<const std::string>), class T>
void AddFormat(lua::ClassBuilder<T>& builder, std::string_view name) {
  using A = const AnyText&;
  using F = const std::string&;
  builder.StaticMethod(
      name, [](F f) { Write(f, {}); }, [](F f, A a) { Write(f, Texts({a})); },
      [](F f, A a, A b) {
        Write(f, Texts({a, b}));
      },
      [](F f, A a, A b, A c) {
        Write(f, Texts({a, b, c}));
      },
      [](F f, A a, A b, A c, A d) {
        Write(f, Texts({a, b, c, d}));
      },
      [](F f, A a, A b, A c, A d, A e) {
        Write(f, Texts({a, b, c, d, e}));
      },
      [](F f, A a, A b, A c, A d, A e, A g) {
        Write(f, Texts({a, b, c, d, e, g}));
      },
      [](F f, A a, A b, A c, A d, A e, A g, A h) {
        Write(f, Texts({a, b, c, d, e, g, h}));
      },
      [](F f, A a, A b, A c, A d, A e, A g, A h, A i) {
        Write(f, Texts({a, b, c, d, e, g, h, i}));
      });
}

}  // namespace qorvale
