#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/EventTrigger.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/UiEvent.h"

namespace qorvale {

// Operations scripts call on scene objects, components, event triggers and button clicks.
struct MyShortcutExtensions {
  using Action = platform::EventTrigger::TriggerEvent::Handler;

  // The target's rectangle transform; none when it has none.
  static platform::RectTransform* GetRectTransform(const platform::SceneObject* target);
  static platform::RectTransform* GetRectTransform(const platform::Component* target);
  // Adds `action` to the first entry of `triggerType`, made and appended if there is none.
  // `key` identifies the action for RemoveListener on the entry's callback.
  static void AddListener(platform::EventTrigger& eventTrigger,
                          platform::EventTriggerType triggerType, Action action,
                          const void* key = nullptr);
  // Empties the first entry of `triggerType`, which stays; nothing without one.
  static void ClearListener(platform::EventTrigger& eventTrigger,
                            platform::EventTriggerType triggerType);
  // Every click runs `call`, then DoButtonCommonFunc.
  static void AddListenerEx(platform::UiEvent<>& clickEvent, platform::UiEvent<>::Handler call,
                            const void* key = nullptr);
  // Calls the scripts' "Main_ButtonCommonFunc" without arguments, if it exists.
  static void DoButtonCommonFunc();
};

}  // namespace qorvale
