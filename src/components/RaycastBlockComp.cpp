/*
 * Decides whether a screen point counts as a hit on this widget: it must lie in the widget's own
 * rectangle and in none of the live holes. AddRect enters a rectangle at most once, so a single
 * RemoveRect closes that hole again.
 */
#include "components/RaycastBlockComp.h"

#include <algorithm>

#include "platform/engine/SceneObject.h"
#include "platform/ui/EventSystem.h"

namespace qorvale {

bool RaycastBlockComp::IsRaycastLocationValid(const platform::Vector2& screenPoint,
                                              const platform::Camera* eventCamera) {
  const auto* own = gameObject()->GetComponent<platform::RectTransform>();
  // An object without a RectTransform has no outer limit: points outside the holes are then
  // accepted.
  if (own != nullptr && !platform::RectangleContainsScreenPoint(*own, screenPoint, eventCamera)) {
    return false;
  }
  // A hole that has been destroyed is no hole.
  return std::none_of(rectList.begin(), rectList.end(), [&](const auto& hole) {
    const platform::RectTransform* rect = hole.Get();
    return rect != nullptr &&
           platform::RectangleContainsScreenPoint(*rect, screenPoint, eventCamera);
  });
}

void RaycastBlockComp::AddRect(platform::RectTransform* rect) {
  if (rect == nullptr) {
    return;
  }
  const platform::Ref<platform::RectTransform> added(rect);
  if (std::find(rectList.begin(), rectList.end(), added) == rectList.end()) {
    rectList.push_back(added);
  }
}

void RaycastBlockComp::RemoveRect(platform::RectTransform* rect) {
  if (rect == nullptr) {
    return;
  }
  const platform::Ref<platform::RectTransform> removed(rect);
  if (auto it = std::find(rectList.begin(), rectList.end(), removed); it != rectList.end()) {
    rectList.erase(it);
  }
}

}  // namespace qorvale
