/*
 * Static helpers for event triggers, rectangles and button clicks. AddListener and ClearListener
 * both find their entry through FirstEntry, so they act on the same one even if a type occurs more
 * than once. AddListenerEx adds a shared script function behind a button's own handler, and that
 * function is looked up at each click rather than kept.
 */
#include "components/MyShortcutExtensions.h"

#include <algorithm>
#include <utility>

#include "components/Services.h"

namespace qorvale {

namespace {

// The returned entry still belongs to the trigger; callers must not keep or delete it. Null means
// that no entry has this type.
platform::EventTrigger::Entry* FirstEntry(platform::EventTrigger& eventTrigger,
                                          platform::EventTriggerType triggerType) {
  const auto& triggers = eventTrigger.triggers();
  const auto it = std::find_if(triggers.begin(), triggers.end(),
                               [&](const auto& entry) { return entry->eventID == triggerType; });
  return it != triggers.end() ? it->get() : nullptr;
}

}  // namespace

platform::RectTransform* MyShortcutExtensions::GetRectTransform(
    const platform::SceneObject* target) {
  return target != nullptr ? target->GetComponent<platform::RectTransform>() : nullptr;
}

platform::RectTransform* MyShortcutExtensions::GetRectTransform(const platform::Component* target) {
  return target != nullptr ? GetRectTransform(target->gameObject()) : nullptr;
}

void MyShortcutExtensions::AddListener(platform::EventTrigger& eventTrigger,
                                       platform::EventTriggerType triggerType, Action action,
                                       const void* key) {
  platform::EventTrigger::Entry* entry = FirstEntry(eventTrigger, triggerType);
  if (entry == nullptr) {
    entry = &eventTrigger.AddEntry(triggerType);
  }
  // Handlers pile up on the one entry: adding does not look for an equal action or key already
  // there.
  entry->callback->AddListener(std::move(action), key);
}

void MyShortcutExtensions::ClearListener(platform::EventTrigger& eventTrigger,
                                         platform::EventTriggerType triggerType) {
  if (platform::EventTrigger::Entry* entry = FirstEntry(eventTrigger, triggerType)) {
    // Only the callback is emptied, so a later AddListener finds this entry again instead of
    // appending another.
    entry->callback->RemoveAllListeners();
  }
}

void MyShortcutExtensions::AddListenerEx(platform::UiEvent<>& clickEvent,
                                         platform::UiEvent<>::Handler call, const void* key) {
  clickEvent.AddListener(std::move(call), key);
  // The common handler carries the same key as `call`, so the two can be identified together. Each
  // use of AddListenerEx on an event adds it once more, so two uses run it twice per click.
  clickEvent.AddListener([] { DoButtonCommonFunc(); }, key);
}

void MyShortcutExtensions::DoButtonCommonFunc() {
  const auto& getLuaFunction = components::CurrentServices().getLuaFunction;
  if (!getLuaFunction) {
    return;
  }
  if (const lua::FunctionRef common = getLuaFunction("Main_ButtonCommonFunc")) {
    common.Call();
  }
}

}  // namespace qorvale
