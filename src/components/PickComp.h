#pragma once

#include <string>

#include "platform/engine/Component.h"

namespace qorvale {

// Gives a loaded creature model a click box on the creature's root object and reports
// picks to the scripts' AI module.
class PickComp : public platform::Component {
 public:
  std::string m_uidSelf;

  void AddPick(platform::SceneObject* go);
  void OnClick();
  void OnClickMessage(const std::string&) { OnClick(); }
  void Reset() { m_uidSelf.clear(); }

  // The pick component on `object` or its nearest ancestor that has one.
  static PickComp* FindUp(platform::SceneObject& object);

  const char* TypeName() const override { return "PickComp"; }
};

}  // namespace qorvale
