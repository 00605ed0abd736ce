#pragma once

#include <memory>
#include <string>

#include "components/ScriptDelegate.h"
#include "platform/engine/Component.h"
#include "platform/engine/Input.h"
#include "platform/engine/Math.h"
#include "platform/ui/EventData.h"
#include "resources/ScriptValue.h"

namespace qorvale {

// Turns pointer presses on its object (its collider or its widget, as the event system
// finds them) into click or drag callbacks, and forwards the object's enable, disable and
// destroy and the OnKey and OnStart messages to script callbacks.
class EventListenerEx : public platform::Component, public platform::IPointerDownHandler {
 public:
  using VoidDelegate = components::ScriptDelegate<EventListenerEx, platform::SceneObject*>;
  using VoidDelegateEx =
      components::ScriptDelegate<EventListenerEx, platform::SceneObject*, ScriptValue>;
  using KeyCodeDelegate =
      components::ScriptDelegate<EventListenerEx, platform::SceneObject*, platform::KeyCode>;

  // Squared pointer travel in pixels below which a held press has not moved.
  static constexpr float kMoveThresholdSqr = 0.0001f;

  ScriptValue parameter;
  std::shared_ptr<VoidDelegate> onClick;
  std::shared_ptr<VoidDelegateEx> onClickEx;
  std::shared_ptr<KeyCodeDelegate> onKey;
  std::shared_ptr<VoidDelegate> onStart;
  std::shared_ptr<VoidDelegate> onEnable;
  std::shared_ptr<VoidDelegate> onDisable;
  std::shared_ptr<VoidDelegate> onDestroy;
  std::shared_ptr<VoidDelegate> onBeginDrag;
  std::shared_ptr<VoidDelegate> onDrag;
  std::shared_ptr<VoidDelegate> onEndDrag;
  bool isClicking = false;
  bool isDraging = false;
  platform::Vector3 lastMousePos;

  static EventListenerEx* Get(platform::SceneObject* go);
  static EventListenerEx* Get(platform::SceneObject* go, ScriptValue param);

  void OnKey(platform::KeyCode key);
  void OnStart();
  // The message forms: the key as its code number or its name.
  void OnKeyMessage(const std::string& key);
  void OnStartMessage(const std::string&) { OnStart(); }

  void OnPointerDown(platform::PointerEventData& data) override;

  const char* TypeName() const override { return "EventListenerEx"; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void Update() override;

 private:
  void OnPress(const platform::Vector3& position);
  void OnHold();
  void OnRelease();

  bool pressed_ = false;  // a press that began here is held; a disabled listener drops it
};

// The key named by a message argument: its code number or its script name; none if neither.
platform::KeyCode KeyFromMessage(const std::string& argument);

}  // namespace qorvale
