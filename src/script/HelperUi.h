#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "platform/engine/Math.h"
#include "platform/engine/Transform.h"
#include "platform/lua/State.h"
#include "platform/ui/RectTransform.h"

namespace qorvale {

class Helper;

// A script table argument: its place on the stack of the running call; none for nil.
struct ScriptTable {
  lua_State* L = nullptr;
  int index = 0;
  explicit operator bool() const { return L != nullptr; }
};

// The function cache of Helper, one per runtime.
struct HelperUiState {
  std::unordered_map<std::string, lua::FunctionRef> m_dictLuaFunc;
};

// Helper's members that bind widget trees into script tables, find script functions for
// shell components and convert between UI rectangles. Scripts see them on Helper.
struct HelperUi {
  static std::unordered_map<std::string, lua::FunctionRef>& m_dictLuaFunc();

  // Stores every object below `trans` in `table` under its name: the widget its name's
  // prefix names (Txt_, Btn_, Img_, RawImg_, Sld_, Inp_, Tog_, TogGup_, Rct_) when it has
  // one, else the object; a Dir_ object also gets a sub-table, under its name without the
  // prefix, that its own subtree fills. A script error from the table's metamethods throws.
  static void FillLuaComps(platform::Transform* trans, const ScriptTable& table);
  // The script host's function at a global or dotted path, cached while it stays valid;
  // none (and an error line) when there is no such function.
  static lua::FunctionRef GetLuaFunction(const std::optional<std::string>& funcName);
  // The anchored position that puts the centre of `to` on the screen point of the centre
  // of `from`.
  static platform::Vector2 UISwitchToRectTransform(const platform::RectTransform& from,
                                                   const platform::RectTransform& to);
};

namespace script {

// FillLuaComps, GetLuaFunction and UISwitchToRectTransform on Helper, LuaDataComp for
// scripts and for the runtime's templates.
void RegisterHelperUi(lua::ClassBuilder<Helper>& helper, lua::State& state);

}  // namespace script

}  // namespace qorvale

namespace qorvale::lua {
template <>
struct Convert<ScriptTable> {
  static constexpr const char* kScriptType = "table?";
  static ScriptTable Get(lua_State* L, int index) {
    if (detail::IsNil(L, index)) return {};
    if (lua_type(L, index) != LUA_TTABLE) detail::ThrowExpected(L, index, "table");
    return {L, index > 0 ? index : lua_gettop(L) + index + 1};
  }
  static bool Is(lua_State* L, int index) {
    return detail::IsNil(L, index) || lua_type(L, index) == LUA_TTABLE;
  }
};
}  // namespace qorvale::lua
