#include "platform/ui/EventSystem.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Widgets.h"

namespace qorvale::platform {

namespace {

// Two clicks on the same object closer than this count as one double click.
constexpr double kMultiClickSeconds = 0.3;

float Cross(const Vector2& a, const Vector2& b, const Vector2& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

bool FiltersLetThrough(SceneObject& object, const Vector2& screenPoint) {
  for (Transform* t = object.transform(); t != nullptr; t = t->parent()) {
    for (const auto& component : t->gameObject()->components()) {
      auto* filter = dynamic_cast<ICanvasRaycastFilter*>(component.get());
      if (filter != nullptr && component->isActiveAndEnabled() &&
          !filter->IsRaycastLocationValid(screenPoint, nullptr)) {
        return false;
      }
    }
    if (t->gameObject()->GetComponent<Canvas>() != nullptr) {
      break;
    }
  }
  return true;
}

// A transform's map from local to world points: the images of the local origin and of the
// unit axes. Built down the tree once per cast, where asking each corner's transform would
// walk up all its parents again.
struct Affine {
  Vector3 origin, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};

  Vector3 Direction(const Vector3& v) const { return x * v.x + y * v.y + z * v.z; }
  Vector3 Apply(const Vector3& p) const { return origin + Direction(p); }
  Affine Child(const Transform& t) const {
    const Vector3 s = t.localScale();
    const Quaternion& r = t.localRotation();
    return {Apply(t.localPosition()), Direction(r * Vector3{s.x, 0, 0}),
            Direction(r * Vector3{0, s.y, 0}), Direction(r * Vector3{0, 0, s.z})};
  }
  static Affine Of(const Transform* t) {
    if (t == nullptr) {
      return {};
    }
    const Vector3 o = t->TransformPoint(Vector3::zero());
    return {o, t->TransformPoint({1, 0, 0}) - o, t->TransformPoint({0, 1, 0}) - o,
            t->TransformPoint({0, 0, 1}) - o};
  }
};

bool QuadContains(const std::array<Vector2, 4>& corners, const Vector2& point) {
  // Inside (edges included) when the point is on the same side of all four edges.
  bool anyPositive = false, anyNegative = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const float side = Cross(corners[i], corners[(i + 1) % 4], point);
    anyPositive |= side > 0;
    anyNegative |= side < 0;
  }
  const float area = Cross(corners[0], corners[1], corners[2]);
  return area != 0 && !(anyPositive && anyNegative);
}

// The rectangle's corners in local units, lower left first and counter-clockwise.
std::array<Vector3, 4> Corners(const Rect& r) {
  return {Vector3{r.x, r.y, 0}, Vector3{r.x, r.y + r.height, 0},
          Vector3{r.x + r.width, r.y + r.height, 0}, Vector3{r.x + r.width, r.y, 0}};
}

bool GraphicHit(SceneObject& object, const Affine& world, const Rect& rect,
                const Vector2& screenPoint) {
  // The walk only reaches objects active in the hierarchy.
  const auto* graphic = object.GetComponent<Graphic>();
  if (graphic == nullptr || !graphic->raycastTarget() || !graphic->enabled()) {
    return false;
  }
  std::array<Vector2, 4> corners;
  const auto local = Corners(rect);
  for (std::size_t i = 0; i < 4; ++i) {
    const Vector3 p = world.Apply(local[i]);
    corners[i] = {p.x, p.y};
  }
  return QuadContains(corners, screenPoint) && FiltersLetThrough(object, screenPoint);
}

// Walks the tree in drawing order, handing each level its world map and the rectangle its
// children are laid out against.
void CollectHits(Transform& transform, const Affine& parent, const Rect& parentRect,
                 const Vector2& screenPoint, std::vector<SceneObject*>& hits) {
  SceneObject& object = *transform.gameObject();
  if (!object.activeSelf()) {
    return;
  }
  const Affine world = parent.Child(transform);
  const auto* rectTransform = object.GetComponent<RectTransform>();
  const Rect rect = rectTransform != nullptr ? rectTransform->RectIn(parentRect) : Rect{};
  if (rectTransform != nullptr && GraphicHit(object, world, rect, screenPoint)) {
    hits.push_back(&object);
  }
  for (Transform* child : transform.children()) {
    CollectHits(*child, world, rect, screenPoint, hits);
  }
}

bool UnderAnotherCanvas(const Transform& transform) {
  for (Transform* t = transform.parent(); t != nullptr; t = t->parent()) {
    if (t->gameObject()->GetComponent<Canvas>() != nullptr) {
      return true;
    }
  }
  return false;
}

// The handlers of one kind on an object, held so that a handler destroying another is safe.
template <class H>
std::vector<std::pair<Ref<Component>, H*>> HandlersOn(const SceneObject& object) {
  std::vector<std::pair<Ref<Component>, H*>> handlers;
  for (const auto& component : object.components()) {
    auto* handler = dynamic_cast<H*>(component.get());
    if (handler != nullptr && !component->destroyed() && component->isActiveAndEnabled()) {
      handlers.emplace_back(component.get(), handler);
    }
  }
  return handlers;
}

template <class H>
bool HasHandler(const SceneObject& object) {
  return !HandlersOn<H>(object).empty();
}

// The object itself or its nearest ancestor that has a handler of the kind.
template <class H>
SceneObject* HandlerObject(SceneObject* start) {
  for (Transform* t = start != nullptr ? start->transform() : nullptr; t != nullptr;
       t = t->parent()) {
    if (HasHandler<H>(*t->gameObject())) {
      return t->gameObject();
    }
  }
  return nullptr;
}

}  // namespace

bool RectangleContainsScreenPoint(const RectTransform& rect, const Vector2& screenPoint,
                                  const Camera* camera) {
  const auto world = rect.GetWorldCorners();
  std::array<Vector2, 4> corners;
  for (std::size_t i = 0; i < 4; ++i) {
    const Vector3 p = camera != nullptr ? camera->WorldToScreenPoint(world[i]) : world[i];
    corners[i] = {p.x, p.y};
  }
  return QuadContains(corners, screenPoint);
}

std::vector<SceneObject*> RaycastGraphics(const Engine& engine, const Vector2& screenPoint) {
  std::vector<SceneObject*> hits;
  for (const auto& object : engine.objects()) {
    const auto* canvas = object->GetComponent<Canvas>();
    if (canvas != nullptr && canvas->isActiveAndEnabled() &&
        !UnderAnotherCanvas(*object->transform())) {
      const auto* rect = object->GetComponent<RectTransform>();
      CollectHits(*object->transform(), Affine::Of(object->transform()->parent()),
                  rect != nullptr ? rect->parentRect() : Rect{}, screenPoint, hits);
    }
  }
  std::reverse(hits.begin(), hits.end());
  return hits;
}

EventSystem::EventSystem(Engine& engine)
    : engine_(engine), system_(engine.frame().Add(FramePhase::Input, [this] { Process(); })) {}

EventSystem::~EventSystem() {
  engine_.frame().Remove(system_);
}

SceneObject* EventSystem::RaycastPointer(const Vector2& screenPoint) const {
  const auto widgets = RaycastGraphics(engine_, screenPoint);
  if (!widgets.empty()) {
    return widgets.front();
  }
  return worldRaycast_ ? worldRaycast_(screenPoint) : nullptr;
}

bool EventSystem::IsPointerOverGameObject() const {
  return !RaycastGraphics(engine_, data_->position).empty();
}

template <class H>
bool EventSystem::Execute(SceneObject* target, void (H::*event)(PointerEventData&)) {
  if (target == nullptr) {
    return false;
  }
  const auto handlers = HandlersOn<H>(*target);
  for (const auto& [component, handler] : handlers) {
    if (!component) {
      continue;
    }
    try {
      (handler->*event)(*data_);
    } catch (const std::exception& error) {
      engine_.LogException(error);
    }
  }
  return !handlers.empty();
}

template <class H>
SceneObject* EventSystem::ExecuteHierarchy(SceneObject* start,
                                           void (H::*event)(PointerEventData&)) {
  SceneObject* target = HandlerObject<H>(start);
  Execute<H>(target, event);
  return target;
}

void EventSystem::Process() {
  const auto& events = engine_.input().pointerEvents();
  for (const PointerEvent& event : events) {
    Move(event.position);
    if (event.action == PointerAction::Press) {
      Press();
    } else if (event.action == PointerAction::Release) {
      Release();
    }
  }
  if (events.empty()) {
    // Widgets move under a pointer that stays still.
    data_->delta = Vector2::zero();
    data_->pointerCurrentRaycast = RaycastPointer(data_->position);
    UpdateHover(data_->pointerCurrentRaycast.Get());
  }
}

void EventSystem::Move(const Vector2& position) {
  data_->delta = position - data_->position;
  data_->position = position;
  data_->pointerCurrentRaycast = RaycastPointer(position);
  UpdateHover(data_->pointerCurrentRaycast.Get());
  if (pressed_ && !(data_->delta == Vector2::zero())) {
    ProcessDrag();
  }
}

void EventSystem::Press() {
  PointerEventData& data = *data_;
  data.eligibleForClick = true;
  data.delta = Vector2::zero();
  data.dragging = false;
  data.pressPosition = data.position;
  SceneObject* over = data.pointerCurrentRaycast.Get();
  SceneObject* pressed = ExecuteHierarchy(over, &IPointerDownHandler::OnPointerDown);
  if (pressed == nullptr) {
    pressed = HandlerObject<IPointerClickHandler>(over);
  }
  const auto now = static_cast<float>(engine_.time().unscaledTime());
  const bool again = pressed != nullptr && pressed == lastPress_.Get() &&
                     now - data.clickTime < kMultiClickSeconds;
  data.clickCount = again ? data.clickCount + 1 : 1;
  data.clickTime = now;
  data.pointerPress = pressed;
  data.rawPointerPress = over;
  data.pointerDrag = HandlerObject<IDragHandler>(over);
  Execute(data.pointerDrag.Get(), &IInitializePotentialDragHandler::OnInitializePotentialDrag);
  pressed_ = true;
}

void EventSystem::ProcessDrag() {
  PointerEventData& data = *data_;
  SceneObject* drag = data.pointerDrag.Get();
  if (drag == nullptr) {
    return;
  }
  const Vector2 moved = data.position - data.pressPosition;
  if (!data.dragging && moved.x * moved.x + moved.y * moved.y >= dragThreshold * dragThreshold) {
    Execute(drag, &IBeginDragHandler::OnBeginDrag);
    data.dragging = true;
  }
  if (!data.dragging) {
    return;
  }
  SceneObject* press = data.pointerPress.Get();
  if (press != nullptr && press != drag) {
    Execute(press, &IPointerUpHandler::OnPointerUp);
    data.pointerPress = nullptr;
    data.rawPointerPress = nullptr;
  }
  Execute(drag, &IDragHandler::OnDrag);
}

void EventSystem::Release() {
  PointerEventData& data = *data_;
  SceneObject* press = data.pointerPress.Get();
  SceneObject* over = data.pointerCurrentRaycast.Get();
  Execute(press, &IPointerUpHandler::OnPointerUp);
  SceneObject* drag = data.pointerDrag.Get();
  if (press != nullptr && data.eligibleForClick &&
      press == HandlerObject<IPointerClickHandler>(over)) {
    Execute(press, &IPointerClickHandler::OnPointerClick);
  } else if (drag != nullptr && data.dragging) {
    ExecuteHierarchy(over, &IDropHandler::OnDrop);
  }
  data.eligibleForClick = false;
  lastPress_ = press;
  data.pointerPress = nullptr;
  data.rawPointerPress = nullptr;
  if (drag != nullptr && data.dragging) {
    Execute(drag, &IEndDragHandler::OnEndDrag);
  }
  data.dragging = false;
  data.pointerDrag = nullptr;
  pressed_ = false;
}

void EventSystem::UpdateHover(SceneObject* over) {
  std::vector<Ref<SceneObject>> chain;
  for (Transform* t = over != nullptr ? over->transform() : nullptr; t != nullptr;
       t = t->parent()) {
    chain.emplace_back(t->gameObject());
  }
  const auto contains = [](const std::vector<Ref<SceneObject>>& list, const Ref<SceneObject>& o) {
    return std::find(list.begin(), list.end(), o) != list.end();
  };
  const auto before = std::exchange(hovered_, chain);
  data_->pointerEnter = over;
  for (const auto& object : before) {
    if (object && !contains(chain, object)) {
      Execute(object.Get(), &IPointerExitHandler::OnPointerExit);
    }
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (*it && !contains(before, *it)) {
      Execute(it->Get(), &IPointerEnterHandler::OnPointerEnter);
    }
  }
}

}  // namespace qorvale::platform
