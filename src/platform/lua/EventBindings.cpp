/*
 * Registers the UI event types, their constants and a set of static functions on a Lua state.
 * RegisterEvents runs four helpers in turn; afterwards scripts reach C++ through the registered
 * lambdas and member pointers. Instance members work on the object they are given, while the
 * EventSystem statics go through an engine pointer they captured. Trigger lists travel through
 * Entries, which becomes a new Lua table on each read.
 */
#include "platform/lua/EventBindings.h"

#include <memory>
#include <vector>

#include "platform/engine/SceneObject.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/EventTrigger.h"

namespace qorvale::platform::ui {
namespace {
// A distinct type for Convert to be specialised on. It has to be complete before that
// specialisation, so the namespaces close and reopen around it.
struct Entries {
  std::vector<std::shared_ptr<EventTrigger::Entry>> items;
};
}  // namespace
}  // namespace qorvale::platform::ui

namespace qorvale::lua {

// The entries as the array scripts index from 1.
template <>
struct Convert<platform::ui::Entries> {
  // Leaves one new table on the stack; an empty list gives an empty table, not nil.
  static void Push(lua_State* L, const platform::ui::Entries& entries) {
    lua_createtable(L, static_cast<int>(entries.items.size()), 0);
    int n = 0;
    for (const auto& entry : entries.items) {
      Convert<std::shared_ptr<platform::EventTrigger::Entry>>::Push(L, entry);
      // The entry is on top and the table below it, at -2. The call pops the entry, so two entries
      // land at 1 and 2.
      lua_rawseti(L, -2, ++n);
    }
  }
};

}  // namespace qorvale::lua

namespace qorvale::platform::ui {

namespace {

void RegisterPointerEventData(lua::State& state) {
  using D = PointerEventData;
  // Fields bind data members directly. The properties instead call Get() on a stored reference and
  // have no setter.
  state.Class<D>("PointerEventData")
      .Base<Object>()
      .Field("position", &D::position)
      .Field("delta", &D::delta)
      .Field("pressPosition", &D::pressPosition)
      .Field("button", &D::button)
      .Field("eligibleForClick", &D::eligibleForClick)
      .Field("dragging", &D::dragging)
      .Field("clickCount", &D::clickCount)
      .Field("clickTime", &D::clickTime)
      .Property("pointerEnter", [](D& d) { return d.pointerEnter.Get(); })
      .Property("pointerPress", [](D& d) { return d.pointerPress.Get(); })
      .Property("rawPointerPress", [](D& d) { return d.rawPointerPress.Get(); })
      .Property("pointerDrag", [](D& d) { return d.pointerDrag.Get(); })
      .Property("pointerCurrentRaycast", [](D& d) { return d.pointerCurrentRaycast.Get(); });
  state.Enum<D::InputButton>("PointerEventData.InputButton")
      .Value("Left", D::InputButton::Left)
      .Value("Right", D::InputButton::Right)
      .Value("Middle", D::InputButton::Middle);
}

void RegisterTriggerType(lua::State& state) {
  using T = EventTriggerType;
  state.Enum<T>("EventTriggerType")
      .Value("PointerEnter", T::PointerEnter)
      .Value("PointerExit", T::PointerExit)
      .Value("PointerDown", T::PointerDown)
      .Value("PointerUp", T::PointerUp)
      .Value("PointerClick", T::PointerClick)
      .Value("Drag", T::Drag)
      .Value("Drop", T::Drop)
      .Value("Scroll", T::Scroll)
      .Value("UpdateSelected", T::UpdateSelected)
      .Value("Select", T::Select)
      .Value("Deselect", T::Deselect)
      .Value("Move", T::Move)
      .Value("InitializePotentialDrag", T::InitializePotentialDrag)
      .Value("BeginDrag", T::BeginDrag)
      .Value("EndDrag", T::EndDrag)
      .Value("Submit", T::Submit)
      .Value("Cancel", T::Cancel);
}

void RegisterTrigger(lua::State& state) {
  using Entry = EventTrigger::Entry;
  state.Class<Entry>("EventTrigger.Entry")
      .Base<Object>()
      .Field("eventID", &Entry::eventID)
      .Property("callback", [](Entry& e) { return e.callback.get(); });
  // Changing the table from triggers does not change the trigger, since it is built for that read;
  // scripts use AddEntry and RemoveEntry. AddEntry returns the address of the new entry so the
  // script can go on to set it up.
  state.Class<EventTrigger>("EventTrigger")
      .Base<Component>()
      .Property("triggers", [](EventTrigger& t) { return Entries{t.triggers()}; })
      .Method("AddEntry", [](EventTrigger& t, EventTriggerType type) { return &t.AddEntry(type); })
      .Method("RemoveEntry", [](EventTrigger& t, Entry* entry) {
        // A null entry is ignored, because RemoveEntry takes a reference.
        if (entry != nullptr) {
          t.RemoveEntry(*entry);
        }
      });
}

// The lambdas copy the engine pointer and look up the event system on each call, so the engine
// must outlive every script call made through them. pointerEventData hands out the event system's
// own object, not a copy.
void RegisterEventSystem(lua::State& state, Engine* engine) {
  struct EventSystemTag {};
  state.Class<EventSystemTag>("EventSystem")
      .StaticMethod("IsPointerOverGameObject",
                    [engine] { return EventSystem::Of(*engine).IsPointerOverGameObject(); })
      .StaticMethod("RaycastPointer",
                    [engine](const Vector2& screenPoint) {
                      return EventSystem::Of(*engine).RaycastPointer(screenPoint);
                    })
      .StaticProperty(
          "pixelDragThreshold", [engine] { return EventSystem::Of(*engine).dragThreshold; },
          [engine](float pixels) { EventSystem::Of(*engine).dragThreshold = pixels; })
      .StaticProperty("pointerEventData",
                      [engine] { return &EventSystem::Of(*engine).pointerData(); });
}

}  // namespace

void RegisterEvents(lua::State& state, Engine& engine) {
  RegisterPointerEventData(state);
  RegisterTriggerType(state);
  RegisterTrigger(state);
  RegisterEventSystem(state, &engine);
}

}  // namespace qorvale::platform::ui
