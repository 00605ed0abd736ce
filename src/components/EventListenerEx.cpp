/*
 * Tells clicks from drags on one object. A pointer-down event sets pressed_, and from then on
 * Update polls mouse button 0, calling OnHold while it is down and OnRelease once it is up. A
 * press starts as a click, the first sufficient movement turns it into a drag, and the release
 * reports whichever it was. The remaining handlers forward lifecycle events and messages to script
 * chains.
 */
#include "components/EventListenerEx.h"

#include <charconv>
#include <utility>

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"

namespace qorvale {

EventListenerEx* EventListenerEx::Get(platform::SceneObject* go) {
  if (go == nullptr) {
    return nullptr;
  }
  auto* listener = go->GetComponent<EventListenerEx>();
  return listener != nullptr ? listener : go->AddComponent<EventListenerEx>();
}

// An existing listener is reused, so its old parameter is replaced and its callbacks stay.
// onClickEx receives the value held at the time of the release.
EventListenerEx* EventListenerEx::Get(platform::SceneObject* go, ScriptValue param) {
  EventListenerEx* listener = Get(go);
  if (listener != nullptr) {
    listener->parameter = std::move(param);
  }
  return listener;
}

void EventListenerEx::OnKey(platform::KeyCode key) {
  components::InvokeIfSet(onKey, gameObject(), key);
}

void EventListenerEx::OnStart() {
  components::InvokeIfSet(onStart, gameObject());
}

void EventListenerEx::OnKeyMessage(const std::string& key) {
  OnKey(KeyFromMessage(key));
}

void EventListenerEx::OnEnable() {
  components::InvokeIfSet(onEnable, gameObject());
}

void EventListenerEx::OnDisable() {
  // Dropping the press here keeps Update from reporting it after the listener is enabled again; a
  // drag under way ends without onEndDrag.
  pressed_ = false;
  components::InvokeIfSet(onDisable, gameObject());
}

void EventListenerEx::OnDestroy() {
  components::InvokeIfSet(onDestroy, gameObject());
}

void EventListenerEx::OnPointerDown(platform::PointerEventData& data) {
  pressed_ = true;
  OnPress({data.position.x, data.position.y, 0});
}

// The event system reports where a press begins; holding and releasing are read from the
// pointer every frame, wherever it has gone.
void EventListenerEx::Update() {
  if (!pressed_) {
    return;
  }
  const platform::Input& input = engine().input();
  if (input.GetMouseButton(0)) {
    OnHold();
  } else {
    // Cleared before the callbacks run, so a callback that fails cannot make the next frame report
    // the same release again.
    pressed_ = false;
    OnRelease();
  }
}

void EventListenerEx::OnPress(const platform::Vector3& position) {
  isClicking = true;
  isDraging = false;
  lastMousePos = position;
}

void EventListenerEx::OnHold() {
  const platform::Vector3 position = engine().input().mousePosition();
  const platform::Vector3 d = position - lastMousePos;
  // Comparing squares avoids a square root: 0.0001 is a travel of 0.01 pixels, so a move of one
  // pixel (1.0) already counts. lastMousePos is left alone below the threshold, which lets very
  // slow movement add up until it passes.
  if (d.x * d.x + d.y * d.y + d.z * d.z < kMoveThresholdSqr) {
    return;
  }
  lastMousePos = position;
  if (isClicking) {
    isClicking = false;
    isDraging = true;
    // The frame that starts a drag reports both onBeginDrag and a first onDrag, so drag handlers
    // do not miss that movement.
    components::InvokeIfSet(onBeginDrag, gameObject());
    components::InvokeIfSet(onDrag, gameObject());
  } else if (isDraging) {
    components::InvokeIfSet(onDrag, gameObject());
  }
}

void EventListenerEx::OnRelease() {
  if (isClicking) {
    components::InvokeIfSet(onClick, gameObject());
    components::InvokeIfSet(onClickEx, gameObject(), parameter);
  } else if (isDraging) {
    components::InvokeIfSet(onEndDrag, gameObject());
  }
}

platform::KeyCode KeyFromMessage(const std::string& argument) {
  int code = 0;
  const char* end = argument.data() + argument.size();
  // Only text that is a number to its last character is taken as a code; "12a" leaves a character
  // over and is looked up as a name. A number that matches no entry of kKeyNames gives None rather
  // than an unchecked cast.
  if (auto [rest, error] = std::from_chars(argument.data(), end, code);
      error == std::errc{} && rest == end) {
    for (const auto& key : platform::kKeyNames) {
      if (static_cast<int>(key.key) == code) {
        return key.key;
      }
    }
    return platform::KeyCode::None;
  }
  for (const auto& key : platform::kKeyNames) {
    if (key.name == argument) {
      return key.key;
    }
  }
  return platform::KeyCode::None;
}

}  // namespace qorvale
