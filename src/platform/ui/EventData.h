#pragma once

#include <cstdint>

#include "platform/engine/Math.h"
#include "platform/engine/Object.h"

namespace qorvale::platform {

class Camera;
class SceneObject;

// The kinds of event an EventTrigger entry answers. The numbers are the ones scripts use;
// the event system sends the pointer kinds, the others are there for scripts that name them.
enum class EventTriggerType {
  PointerEnter = 0,
  PointerExit = 1,
  PointerDown = 2,
  PointerUp = 3,
  PointerClick = 4,
  Drag = 5,
  Drop = 6,
  Scroll = 7,
  UpdateSelected = 8,
  Select = 9,
  Deselect = 10,
  Move = 11,
  InitializePotentialDrag = 12,
  BeginDrag = 13,
  EndDrag = 14,
  Submit = 15,
  Cancel = 16,
};

// The state of the pointer as the event system tracks it from press to release; handed to
// every handler. One per event system, so handlers must not keep it past the call.
class PointerEventData : public Object {
 public:
  enum class InputButton { Left = 0, Right = 1, Middle = 2 };

  Vector2 position;       // now, screen pixels
  Vector2 delta;          // since the pointer's last event
  Vector2 pressPosition;  // at the press
  InputButton button = InputButton::Left;
  Ref<SceneObject> pointerEnter;           // the object the pointer is over
  Ref<SceneObject> pointerPress;           // the object that took the press
  Ref<SceneObject> rawPointerPress;        // the object hit at the press, handler or not
  Ref<SceneObject> pointerDrag;            // the object that would take or takes the drag
  Ref<SceneObject> pointerCurrentRaycast;  // the topmost object under the pointer
  bool eligibleForClick = false;
  bool dragging = false;
  int clickCount = 0;
  float clickTime = 0;  // unscaled time of the last press

  const char* TypeName() const override { return "PointerEventData"; }
};

// Handlers of the pointer events: components implement the ones they answer. An event goes
// to every handler of its kind on one object.
struct IPointerEnterHandler {
  virtual ~IPointerEnterHandler() = default;
  virtual void OnPointerEnter(PointerEventData& data) = 0;
};
struct IPointerExitHandler {
  virtual ~IPointerExitHandler() = default;
  virtual void OnPointerExit(PointerEventData& data) = 0;
};
struct IPointerDownHandler {
  virtual ~IPointerDownHandler() = default;
  virtual void OnPointerDown(PointerEventData& data) = 0;
};
struct IPointerUpHandler {
  virtual ~IPointerUpHandler() = default;
  virtual void OnPointerUp(PointerEventData& data) = 0;
};
struct IPointerClickHandler {
  virtual ~IPointerClickHandler() = default;
  virtual void OnPointerClick(PointerEventData& data) = 0;
};
struct IInitializePotentialDragHandler {
  virtual ~IInitializePotentialDragHandler() = default;
  virtual void OnInitializePotentialDrag(PointerEventData& data) = 0;
};
struct IBeginDragHandler {
  virtual ~IBeginDragHandler() = default;
  virtual void OnBeginDrag(PointerEventData& data) = 0;
};
struct IDragHandler {
  virtual ~IDragHandler() = default;
  virtual void OnDrag(PointerEventData& data) = 0;
};
struct IEndDragHandler {
  virtual ~IEndDragHandler() = default;
  virtual void OnEndDrag(PointerEventData& data) = 0;
};
struct IDropHandler {
  virtual ~IDropHandler() = default;
  virtual void OnDrop(PointerEventData& data) = 0;
};

// A component that narrows where its widget takes pointer events: a widget is hit only
// where every filter on it and its ancestors answers true. eventCamera is none for a
// screen-space canvas.
struct ICanvasRaycastFilter {
  virtual ~ICanvasRaycastFilter() = default;
  virtual bool IsRaycastLocationValid(const Vector2& screenPoint, const Camera* eventCamera) = 0;
};

}  // namespace qorvale::platform
