/*
 * Exposes the UI components, their callback chains and the shortcut functions to Lua, and makes
 * the components known to the engine. Register is the entry point: it stores the services,
 * installs the creature pick hook, and then fills the script state, the component registry and the
 * message table. Callback fields pass through DelegateArg, which turns what a script assigns into
 * a shared chain, and rect lists pass through RectList, which becomes a Lua table. The templates
 * here let both listener classes share one set of bindings.
 */
#include "components/ComponentsApi.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/EventListenerEx.h"
#include "components/MyShortcutExtensions.h"
#include "components/PickComp.h"
#include "components/RaycastBlockComp.h"
#include "components/UIEventListener.h"
#include "platform/lua/Describe.h"
#include "platform/runtime/Runtime.h"
#include "resources/CreaturePick.h"

namespace qorvale::components {

// A callback field as scripts assign it: a function, a chain, or nil for none.
template <class D>
struct DelegateArg {
  // Null stands for nil, which clears the field it is assigned to.
  std::shared_ptr<D> value;
};

// A type of its own, so that the Convert specialization below can decide how the list reaches Lua.
struct RectList {
  std::vector<platform::Ref<platform::RectTransform>> items;
};

Services& CurrentServices() {
  return Runtime::Current().State<Services>();
}

}  // namespace qorvale::components

namespace qorvale::lua {

// Turns a script value into a callback chain. Nil gives a null chain, a function gives a new chain
// with that one entry, and userdata goes to the converter for an existing chain. Other kinds, such
// as a number or a table, raise the "function or delegate" error.
template <class D>
struct Convert<components::DelegateArg<D>> {
  static components::DelegateArg<D> Get(lua_State* L, int index) {
    if (detail::IsNil(L, index)) {
      return {};
    }
    if (lua_type(L, index) == LUA_TFUNCTION) {
      return {std::make_shared<D>(std::vector{FunctionRef::FromStack(L, index)})};
    }
    if (lua_type(L, index) != LUA_TUSERDATA) {
      detail::ThrowExpected(L, index, "function or delegate");
    }
    return {Convert<std::shared_ptr<D>>::Get(L, index)};
  }
  // Tests for the same three kinds that Get takes, but builds no chain and keeps no reference to
  // the function.
  static bool Is(lua_State* L, int index) {
    return detail::IsNil(L, index) || lua_type(L, index) == LUA_TFUNCTION ||
           (lua_type(L, index) == LUA_TUSERDATA && Convert<D*>::Is(L, index));
  }
};

namespace detail {
// Describes the argument to scripts as a function that may be nil, although Get accepts a chain as
// well.
template <class D>
struct ScriptTypeOf<components::DelegateArg<D>> {
  static constexpr ScriptType Get() { return Plain("function").Nilable(); }
};
}  // namespace detail

template <>
struct Convert<components::RectList> {
  static void Push(lua_State* L, const components::RectList& list) {
    lua_createtable(L, static_cast<int>(list.items.size()), 0);
    int n = 0;
    // Lua arrays start at 1, hence ++n before use: items[0] lands at index 1. Each push leaves the
    // value on top with the table below it at -2, and lua_rawseti pops the value again, so only
    // the table remains at the end.
    for (const auto& rect : list.items) {
      Convert<platform::RectTransform*>::Push(L, rect.Get());
      lua_rawseti(L, -2, ++n);
    }
  }
};

}  // namespace qorvale::lua

namespace qorvale::components {

namespace {

// Binds one callback chain type under the given script name. Constructing a chain without a
// function throws, whereas Add quietly ignores a missing one. The "template" keyword before Base
// is needed because the builder's type depends on D.
template <class D>
void RegisterDelegate(lua::State& state, const char* name) {
  state.Class<D>(name)
      .template Base<platform::Object>()
      .Constructor([](lua::FunctionRef function) {
        if (!function) {
          throw std::invalid_argument("a function is expected");
        }
        return std::make_shared<D>(std::vector{std::move(function)});
      })
      .Method("Add",
              [](D& d, lua::FunctionRef function) {
                if (function) {
                  d.Add(std::move(function));
                }
              })
      .Method("Remove", [](D& d, lua::FunctionRef function) { d.Remove(function); })
      .Property("count", [](D& d) { return d.size(); });
}

// A callback field: read as its chain (nil when unset), written as a function, chain or nil.
template <class T, class D, class B>
void DelegateField(B& builder, const char* name, std::shared_ptr<D> T::*field) {
  // The member pointer is captured by value, so both accessors stay usable after this function
  // returns. Writing replaces the whole chain: assigning a function drops the entries set before,
  // and scripts that want to keep them call Add on the chain they read.
  builder.Property(
      name, [field](T& t) { return t.*field; },
      [field](T& t, const DelegateArg<D>& arg) { t.*field = arg.value; });
}

// The members EventListenerEx and UIEventListener share.
template <class T, class B>
void ListenerMembers(B& builder) {
  // T has to be named by the caller, while B follows from the builder. A class used as T must have
  // all the fields bound here, or the instantiation does not compile.
  builder
      .StaticMethod(
          "Get", [](platform::SceneObject* go) { return T::Get(go); },
          [](platform::SceneObject* go, ScriptValue param) { return T::Get(go, std::move(param)); })
      .Field("parameter", &T::parameter)
      .Method("OnKey", [](T& t, platform::KeyCode key) { t.OnKey(key); })
      .Method("OnStart", [](T& t) { t.OnStart(); });
  DelegateField(builder, "onClick", &T::onClick);
  DelegateField(builder, "onClickEx", &T::onClickEx);
  DelegateField(builder, "onKey", &T::onKey);
  DelegateField(builder, "onStart", &T::onStart);
  DelegateField(builder, "onEnable", &T::onEnable);
  DelegateField(builder, "onDisable", &T::onDisable);
  DelegateField(builder, "onDestroy", &T::onDestroy);
}

// Registers the three chain types under dotted names, for example
// "UIEventListener.KeyCodeDelegate". The joined string is a temporary that lives until the end of
// its statement, so the pointer from c_str() is valid only during the call.
template <class T>
void RegisterListenerDelegates(lua::State& state, const std::string& owner) {
  RegisterDelegate<typename T::VoidDelegate>(state, (owner + ".VoidDelegate").c_str());
  RegisterDelegate<typename T::VoidDelegateEx>(state, (owner + ".VoidDelegateEx").c_str());
  RegisterDelegate<typename T::KeyCodeDelegate>(state, (owner + ".KeyCodeDelegate").c_str());
}

void RegisterListeners(lua::State& state) {
  RegisterListenerDelegates<EventListenerEx>(state, "EventListenerEx");
  auto ex = state.Class<EventListenerEx>("EventListenerEx");
  ex.Base<platform::Component>()
      .Field("isClicking", &EventListenerEx::isClicking)
      .Field("isDraging", &EventListenerEx::isDraging)
      .Field("lastMousePos", &EventListenerEx::lastMousePos);
  ListenerMembers<EventListenerEx>(ex);
  // The drag callbacks are bound outside ListenerMembers because UIEventListener gets only the
  // shared set.
  DelegateField(ex, "onBeginDrag", &EventListenerEx::onBeginDrag);
  DelegateField(ex, "onDrag", &EventListenerEx::onDrag);
  DelegateField(ex, "onEndDrag", &EventListenerEx::onEndDrag);

  RegisterListenerDelegates<UIEventListener>(state, "UIEventListener");
  auto ui = state.Class<UIEventListener>("UIEventListener");
  ui.Base<platform::Component>();
  ListenerMembers<UIEventListener>(ui);
}

void RegisterPicks(lua::State& state) {
  state.Class<PickComp>("PickComp")
      .Base<platform::Component>()
      .Field("m_uidSelf", &PickComp::m_uidSelf)
      .Method("AddPick", [](PickComp& p, platform::SceneObject* go) { p.AddPick(go); })
      .Method("OnClick", [](PickComp& p) { p.OnClick(); })
      .Method("Reset", [](PickComp& p) { p.Reset(); });
  using R = RaycastBlockComp;
  // The rectList getter copies the list and there is no setter, so a script gets a snapshot table.
  // Changing that table does not touch the component; AddRect, RemoveRect and ClearRect do.
  state.Class<R>("RaycastBlockComp")
      .Base<platform::Component>()
      .Property("rectList", [](R& r) { return RectList{r.rectList}; })
      .Method("IsRaycastLocationValid",
              [](R& r, const platform::Vector2& screenPoint, platform::Camera* eventCamera) {
                return r.IsRaycastLocationValid(screenPoint, eventCamera);
              })
      .Method("AddRect", [](R& r, platform::RectTransform* rect) { r.AddRect(rect); })
      .Method("RemoveRect", [](R& r, platform::RectTransform* rect) { r.RemoveRect(rect); })
      .Method("ClearRect", [](R& r) { r.ClearRect(); });
}

// A script function as an event-trigger action; its identity is the listener's key.
MyShortcutExtensions::Action TriggerAction(const lua::FunctionRef& action) {
  // The closure captures its own copy of the function reference, because the parameter is only a
  // reference to the caller's object. The event data is passed on as the single argument.
  return [action](platform::PointerEventData* data) {
    if (action) {
      action.Call(data);
    }
  };
}

// Binds each shortcut twice from one lambda: as a method of the object it works on and as a static
// function of MyShortcutExtensions. A script can thus write trigger:AddListener(type, f) or
// MyShortcutExtensions.AddListener(trigger, type, f) and run the same code.
void RegisterShortcuts(lua::State& state) {
  using M = MyShortcutExtensions;
  using platform::EventTrigger;
  using platform::EventTriggerType;
  using platform::SceneObject;
  const auto objectRect = [](SceneObject& target) { return M::GetRectTransform(&target); };
  const auto componentRect = [](platform::Component& target) {
    return M::GetRectTransform(&target);
  };
  const auto addListener = [](EventTrigger& trigger, EventTriggerType type,
                              lua::FunctionRef action) {
    // Throwing here reports a missing function at the call that passed it, rather than leaving a
    // listener that does nothing when the event fires.
    if (!action) {
      throw std::invalid_argument("a function is expected");
    }
    M::AddListener(trigger, type, TriggerAction(action));
  };
  const auto clearListener = [](EventTrigger& trigger, EventTriggerType type) {
    M::ClearListener(trigger, type);
  };
  const auto addListenerEx = [](platform::UiEvent<>& clickEvent, lua::FunctionRef call) {
    if (!call) {
      throw std::invalid_argument("a function is expected");
    }
    // Captured by value, since the listener is called after this lambda has returned; the function
    // gets no arguments.
    M::AddListenerEx(clickEvent, [call] {
      if (call) {
        call.Call();
      }
    });
  };
  state.Class<SceneObject>("SceneObject").Method("GetRectTransform", objectRect);
  state.Class<platform::Component>("Component").Method("GetRectTransform", componentRect);
  state.Class<EventTrigger>("EventTrigger")
      .Method("AddListener", addListener)
      .Method("ClearListener", clearListener);
  state.Class<platform::UiEvent<>>("UiEvent").Method("AddListenerEx", addListenerEx);
  // An empty local type that only gives the static functions a class to be registered under; no
  // object of it is created here.
  struct Tag {};
  state.Class<Tag>("MyShortcutExtensions")
      .StaticMethod("GetRectTransform", objectRect, componentRect)
      .StaticMethod("AddListener", addListener)
      .StaticMethod("ClearListener", clearListener)
      .StaticMethod("AddListenerEx", addListenerEx)
      .StaticMethod("DoButtonCommonFunc", [] { M::DoButtonCommonFunc(); });
}

void RegisterTemplates(platform::ComponentRegistry& registry) {
  // EventListenerEx stands for all four types, which are registered together, so a later call with
  // the same registry does nothing. A component added to this list belongs after the check too.
  if (registry.Find("EventListenerEx") != nullptr) {
    return;
  }
  registry.Register<EventListenerEx>("EventListenerEx");
  registry.Register<UIEventListener>("UIEventListener");
  registry.Register<PickComp>("PickComp");
  registry.Register<RaycastBlockComp>("RaycastBlockComp");
}

// Messages sent by name go to the separate ...Message methods, while a script calling OnKey,
// OnStart or OnClick reaches the plain ones bound above.
void RegisterMessages(platform::ObjectMessages& messages) {
  messages.AddMethod<EventListenerEx>("OnKey", &EventListenerEx::OnKeyMessage);
  messages.AddMethod<EventListenerEx>("OnStart", &EventListenerEx::OnStartMessage);
  messages.AddMethod<UIEventListener>("OnKey", &UIEventListener::OnKeyMessage);
  messages.AddMethod<UIEventListener>("OnStart", &UIEventListener::OnStartMessage);
  messages.AddMethod<PickComp>("OnClick", &PickComp::OnClickMessage);
}

}  // namespace

// Needs a current Runtime, because the services are kept in its state; a further call replaces the
// services stored before.
void Register(lua::State& state, platform::ComponentRegistry& registry, platform::Engine& engine,
              Services services) {
  CurrentServices() = std::move(services);
  // The hook captures nothing, so it does not depend on how long the arguments of Register live. A
  // model whose parent yields no PickComp is left as it is.
  resources::SetCreaturePickHook([](platform::SceneObject& parent, platform::SceneObject& model) {
    if (PickComp* pick = PickComp::FindUp(parent)) {
      pick->AddPick(&model);
    }
  });
  RegisterListeners(state);
  RegisterPicks(state);
  RegisterShortcuts(state);
  RegisterTemplates(registry);
  RegisterMessages(engine.messages());
}

}  // namespace qorvale::components
