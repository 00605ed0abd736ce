/*
 * Passes pointer presses, key and start messages and lifecycle events straight to the script
 * chains, holding no press state between frames. Message keys are decoded by KeyFromMessage,
 * shared with EventListenerEx.
 */
#include "components/UIEventListener.h"

#include <utility>

#include "components/EventListenerEx.h"
#include "platform/engine/SceneObject.h"

namespace qorvale {

// Finds or adds the listener, so repeated calls for one object share the same callbacks; a null
// object gives null.
UIEventListener* UIEventListener::Get(platform::SceneObject* go) {
  if (go == nullptr) {
    return nullptr;
  }
  auto* listener = go->GetComponent<UIEventListener>();
  return listener != nullptr ? listener : go->AddComponent<UIEventListener>();
}

UIEventListener* UIEventListener::Get(platform::SceneObject* go, ScriptValue param) {
  UIEventListener* listener = Get(go);
  if (listener != nullptr) {
    listener->parameter = std::move(param);
  }
  return listener;
}

void UIEventListener::OnKey(platform::KeyCode key) {
  components::InvokeIfSet(onKey, gameObject(), key);
}

void UIEventListener::OnStart() {
  components::InvokeIfSet(onStart, gameObject());
}

void UIEventListener::OnKeyMessage(const std::string& key) {
  OnKey(KeyFromMessage(key));
}

void UIEventListener::OnEnable() {
  components::InvokeIfSet(onEnable, gameObject());
}

void UIEventListener::OnDisable() {
  components::InvokeIfSet(onDisable, gameObject());
}

void UIEventListener::OnDestroy() {
  components::InvokeIfSet(onDestroy, gameObject());
}

void UIEventListener::OnPointerDown(platform::PointerEventData&) {
  // onClick runs to its end first, and parameter is read afterwards, so a change made to it by an
  // onClick callback already reaches onClickEx.
  components::InvokeIfSet(onClick, gameObject());
  components::InvokeIfSet(onClickEx, gameObject(), parameter);
}

}  // namespace qorvale
