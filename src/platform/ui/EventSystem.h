#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/ui/EventData.h"

namespace qorvale::platform {

class RectTransform;

// Whether a screen point lies inside the rectangle as `camera` shows it; a screen-space
// canvas (camera none) has its world positions in screen pixels. Rotated rectangles work.
bool RectangleContainsScreenPoint(const RectTransform& rect, const Vector2& screenPoint,
                                  const Camera* camera);

// The graphics under a screen point, topmost first: every active graphic with raycastTarget
// set on each root canvas (creation order, the last drawn on top), drawn depth first (a
// child over its parent, a later sibling over an earlier one), whose rectangle holds the
// point and whose raycast filters, on it and its ancestors, let it be hit.
std::vector<SceneObject*> RaycastGraphics(Engine& engine, const Vector2& screenPoint);

// Turns the engine's pointer into events for handler components, every frame in the Input
// phase: the topmost widget under the pointer takes it, or else the nearest 3-D object that
// the world ray cast finds (the runtime sets it to the physics ray cast from the main
// camera), so a widget blocks what lies behind it. Down, up, click, drop, enter and exit go
// up the parents to the first object with a handler of their kind. A drag begins once the
// pointer has moved dragThreshold pixels from the press; when another object takes it, the
// press ends there (up, no click). Click fires when the release is over the object that
// still holds the press; drop only when no click does. One per engine. Main thread only.
class EventSystem {
 public:
  using WorldRaycast = std::function<SceneObject*(const Vector2& screenPoint)>;

  explicit EventSystem(Engine& engine);
  EventSystem(const EventSystem&) = delete;
  EventSystem& operator=(const EventSystem&) = delete;
  ~EventSystem();

  static EventSystem& Of(Engine& engine) { return engine.Extension<EventSystem>(); }

  float dragThreshold = 10;  // pixels

  void SetWorldRaycast(WorldRaycast raycast) { worldRaycast_ = std::move(raycast); }
  // The object the pointer is over: a widget or a 3-D object; none over nothing.
  SceneObject* RaycastPointer(const Vector2& screenPoint) const;
  // Whether the pointer is over a widget.
  bool IsPointerOverGameObject() const;
  PointerEventData& pointerData() { return *data_; }

 private:
  void Process();
  void Press();
  void Move(const Vector2& position);
  void Release();
  void UpdateHover(SceneObject* over);
  void ProcessDrag();
  // Calls the handlers of one kind on `target` only; true if it has any.
  template <class H>
  bool Execute(SceneObject* target, void (H::*event)(PointerEventData&));
  // The same on the first of `start` and its ancestors that has a handler; gives that object.
  template <class H>
  SceneObject* ExecuteHierarchy(SceneObject* start, void (H::*event)(PointerEventData&));

  Engine& engine_;
  FrameSystems::Id system_;
  WorldRaycast worldRaycast_;
  std::shared_ptr<PointerEventData> data_ = std::make_shared<PointerEventData>();
  std::vector<Ref<SceneObject>> hovered_;  // the object entered and its ancestors
  Ref<SceneObject> lastPress_;
  bool pressed_ = false;
};

}  // namespace qorvale::platform
