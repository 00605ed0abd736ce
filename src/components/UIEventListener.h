/*
 * Declares a listener component whose callback fields are chains of script functions. Engine
 * hooks, named messages and the pointer-down event each end in a handler that runs the matching
 * chain with the listener's object as first argument.
 */
#pragma once

#include <memory>
#include <string>

#include "components/ScriptDelegate.h"
#include "platform/engine/Component.h"
#include "platform/engine/Input.h"
#include "platform/ui/EventData.h"
#include "resources/ScriptValue.h"

namespace qorvale {

// EventListenerEx without dragging: the click is reported as soon as a press begins on the
// object, wherever the pointer goes after.
class UIEventListener : public platform::Component, public platform::IPointerDownHandler {
 public:
  using VoidDelegate = components::ScriptDelegate<UIEventListener, platform::SceneObject*>;
  using VoidDelegateEx =
      components::ScriptDelegate<UIEventListener, platform::SceneObject*, ScriptValue>;
  using KeyCodeDelegate =
      components::ScriptDelegate<UIEventListener, platform::SceneObject*, platform::KeyCode>;

  // Passed on to onClickEx only; the other callbacks do not receive it.
  ScriptValue parameter;
  // These chains are null until assigned, and a null chain is skipped when its event occurs.
  std::shared_ptr<VoidDelegate> onClick;
  std::shared_ptr<VoidDelegateEx> onClickEx;
  std::shared_ptr<KeyCodeDelegate> onKey;
  std::shared_ptr<VoidDelegate> onStart;
  std::shared_ptr<VoidDelegate> onEnable;
  std::shared_ptr<VoidDelegate> onDisable;
  std::shared_ptr<VoidDelegate> onDestroy;

  static UIEventListener* Get(platform::SceneObject* go);
  // Also overwrites the parameter of a listener that was already there.
  static UIEventListener* Get(platform::SceneObject* go, ScriptValue param);

  void OnKey(platform::KeyCode key);
  void OnStart();
  // The message forms take the one string a message carries: here it is decoded into a key, while
  // OnStartMessage ignores it.
  void OnKeyMessage(const std::string& key);
  void OnStartMessage(const std::string&) { OnStart(); }

  // The event data is not examined, so whatever press the event system delivers counts as a click.
  void OnPointerDown(platform::PointerEventData& data) override;

  const char* TypeName() const override { return "UIEventListener"; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
};

}  // namespace qorvale
