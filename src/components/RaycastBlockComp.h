#pragma once

#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/ui/EventData.h"
#include "platform/ui/RectTransform.h"

namespace qorvale {

// A raycast filter for a widget: it takes pointer events inside its own rectangle except in
// the holes of rectList, through which they pass to what lies below.
class RaycastBlockComp : public platform::Component, public platform::ICanvasRaycastFilter {
 public:
  std::vector<platform::Ref<platform::RectTransform>> rectList;

  bool IsRaycastLocationValid(const platform::Vector2& screenPoint,
                              const platform::Camera* eventCamera) override;
  void AddRect(platform::RectTransform* rect);
  void RemoveRect(platform::RectTransform* rect);
  void ClearRect() { rectList.clear(); }

  const char* TypeName() const override { return "RaycastBlockComp"; }
};

}  // namespace qorvale
