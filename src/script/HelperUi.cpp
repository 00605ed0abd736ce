#include "script/HelperUi.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "net/NetHost.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Widgets.h"
#include "script/Helper.h"
#include "script/LuaDataComp.h"

namespace qorvale {

namespace {

using platform::SceneObject;
using platform::Transform;

template <class W>
bool PushWidget(lua_State* L, const SceneObject& object) {
  W* widget = object.GetComponent<W>();
  if (widget == nullptr) {
    return false;
  }
  lua::Push(L, widget);
  return true;
}

struct WidgetPrefix {
  std::string_view prefix;
  bool (*push)(lua_State* L, const SceneObject& object);
};

// Tested in this order; the first match wins.
constexpr std::array<WidgetPrefix, 9> kWidgetPrefixes{{
    {"Txt_", PushWidget<platform::Text>},
    {"Btn_", PushWidget<platform::Button>},
    {"Img_", PushWidget<platform::Image>},
    {"RawImg_", PushWidget<platform::RawImage>},
    {"Sld_", PushWidget<platform::Slider>},
    {"Inp_", PushWidget<platform::InputField>},
    {"Tog_", PushWidget<platform::Toggle>},
    {"TogGup_", PushWidget<platform::ToggleGroup>},
    {"Rct_", PushWidget<platform::RectTransform>},
}};
constexpr std::string_view kDirPrefix = "Dir_";

// The value the walk stores for `object`, pushed.
void PushEntry(lua_State* L, const SceneObject& object) {
  const std::string& name = object.name();
  for (const WidgetPrefix& widget : kWidgetPrefixes) {
    if (name.starts_with(widget.prefix)) {
      if (!widget.push(L, object)) {
        lua::Push(L, &object);
      }
      return;
    }
  }
  lua::Push(L, &object);
}

int SetTable(lua_State* L) {
  lua_settable(L, 1);
  return 0;
}

int GetTable(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

// Calls `access` on the table at `table` and the `arguments` values on top, through a
// protected call since the table's metamethods may raise errors; leaves `results` values.
void ProtectedAccess(lua_State* L, int table, lua_CFunction access, int arguments, int results) {
  lua_pushcfunction(L, access);
  lua_pushvalue(L, table);
  for (int i = 0; i < arguments; ++i) {
    lua_pushvalue(L, -2 - arguments);
  }
  const int status = lua_pcall(L, arguments + 1, results, 0);
  if (status != 0) {
    std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "error in a metamethod";
    lua_pop(L, 1 + arguments);
    throw std::runtime_error(message);
  }
  lua_remove(L, -1 - results);  // the arguments, one or two, below the results
  if (arguments == 2) {
    lua_remove(L, -1 - results);
  }
}

bool HasMetatable(lua_State* L, int table) {
  if (lua_getmetatable(L, table) == 0) {
    return false;
  }
  lua_pop(L, 1);
  return true;
}

// table[key] = value with the key and the value on top; pops both. Plain tables are written
// raw, which is the same and much cheaper.
void Store(lua_State* L, int table) {
  if (HasMetatable(L, table)) {
    ProtectedAccess(L, table, SetTable, 2, 0);
  } else {
    lua_rawset(L, table);
  }
}

// Replaces the key on top with table[key].
void Load(lua_State* L, int table) {
  if (HasMetatable(L, table)) {
    ProtectedAccess(L, table, GetTable, 1, 1);
  } else {
    lua_rawget(L, table);
  }
}

void PushName(lua_State* L, std::string_view name) {
  lua_pushlstring(L, name.data(), name.size());
}

// One transform whose children are being walked, with the table they go into.
struct Level {
  platform::Ref<Transform> transform;
  int next;
  int table;
  bool ownsTable;  // a Dir_ sub-table pushed for this level
};

}  // namespace

std::unordered_map<std::string, lua::FunctionRef>& HelperUi::m_dictLuaFunc() {
  return Runtime::Current().State<HelperUiState>().m_dictLuaFunc;
}

void HelperUi::FillLuaComps(Transform* trans, const ScriptTable& table) {
  if (trans == nullptr || !table) {
    Helper::LogWarning("FillLuaComps param==null");
    return;
  }
  lua_State* L = table.L;
  const int top = lua_gettop(L);
  // Depth-first without recursion: a deep tree costs heap, not C++ or Lua call depth.
  std::vector<Level> levels{{trans, 0, table.index, false}};
  try {
    while (!levels.empty()) {
      Level& level = levels.back();
      Transform* parent = level.transform.Get();
      if (parent == nullptr || level.next >= parent->childCount()) {
        if (level.ownsTable) {
          lua_pop(L, 1);
        }
        levels.pop_back();
        continue;
      }
      Transform* child = parent->GetChild(level.next++);
      const int into = level.table;
      const SceneObject& object = *child->gameObject();
      const std::string& name = object.name();
      luaL_checkstack(L, 6, "FillLuaComps");
      PushName(L, name);
      if (!name.starts_with(kDirPrefix)) {
        PushEntry(L, object);
        Store(L, into);
        levels.push_back({child, 0, into, false});
        continue;
      }
      lua::Push(L, &object);
      Store(L, into);
      const std::string_view sub = std::string_view(name).substr(kDirPrefix.size());
      PushName(L, sub);
      lua_newtable(L);
      Store(L, into);
      PushName(L, sub);
      Load(L, into);
      if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        Helper::LogError("FillLuaComps 创建table失败");
        continue;
      }
      levels.push_back({child, 0, lua_gettop(L), true});
    }
  } catch (...) {
    lua_settop(L, top);
    throw;
  }
}

lua::FunctionRef HelperUi::GetLuaFunction(const std::optional<std::string>& funcName) {
  if (!funcName) {
    return {};
  }
  auto& cache = m_dictLuaFunc();
  if (const auto it = cache.find(*funcName); it != cache.end() && it->second) {
    return it->second;
  }
  lua::State* state = NetHost::Current().scriptState;
  lua::FunctionRef function = state != nullptr ? state->GetFunction(*funcName) : lua::FunctionRef{};
  if (!function) {
    Helper::LogWarning("lua function not exist: " + *funcName);
    Helper::LogError("Helper.GetLuaFunction 目标函数找不到 " + *funcName);
    return {};
  }
  cache[*funcName] = function;
  return function;
}

namespace {

// From the pivot to the centre of the rectangle, in its local units.
platform::Vector2 PivotToCentre(const platform::RectTransform& rect) {
  const platform::Rect r = rect.rect();
  return {r.width * 0.5f + r.x, r.height * 0.5f + r.y};
}

// The point of the rectangle's plane under a screen point (screen-space UI: world units are
// pixels, looking along +z), in the rectangle's local units; zero when the plane is seen
// edge on.
platform::Vector2 ScreenPointToLocalPoint(const platform::RectTransform& rect,
                                          const platform::Vector2& screen) {
  const Transform& t = *rect.transform();
  const platform::Vector3 normal = t.rotation() * platform::Vector3{0, 0, 1};
  const platform::Vector3 origin{screen.x, screen.y, -100};
  const platform::Vector3 direction{0, 0, 1};
  const float facing = platform::Vector3::Dot(direction, normal);
  if (facing == 0) {
    return {};
  }
  const float distance = platform::Vector3::Dot(t.position() - origin, normal) / facing;
  const platform::Vector3 local = t.InverseTransformPoint(origin + direction * distance);
  return {local.x, local.y};
}

}  // namespace

platform::Vector2 HelperUi::UISwitchToRectTransform(const platform::RectTransform& from,
                                                    const platform::RectTransform& to) {
  const platform::Vector3 world = from.transform()->position();
  const platform::Vector2 screen = platform::Vector2{world.x, world.y} + PivotToCentre(from);
  return to.anchoredPosition() + ScreenPointToLocalPoint(to, screen) - PivotToCentre(to);
}

void script::RegisterHelperUi(lua::ClassBuilder<Helper>& helper, lua::State& state) {
  using platform::RectTransform;
  helper
      .StaticMethod(
          "FillLuaComps",
          [](Transform* trans, const ScriptTable& table) { HelperUi::FillLuaComps(trans, table); })
      .StaticMethod("GetLuaFunction",
                    [](const std::optional<std::string>& funcName) {
                      return HelperUi::GetLuaFunction(funcName);
                    })
      .StaticMethod("UISwitchToRectTransform",
                    [](const RectTransform* from, const RectTransform* to) {
                      if (from == nullptr || to == nullptr) {
                        throw std::invalid_argument("both rectangles are needed");
                      }
                      return HelperUi::UISwitchToRectTransform(*from, *to);
                    });
  RegisterLuaDataComp(state);
  RegisterLuaDataComp(Runtime::Current().components());
}

}  // namespace qorvale
