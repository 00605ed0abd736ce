/*
 * Turns the frame's pointer input into hover, press, click, drag and drop calls on scene objects.
 * Each input event first moves the pointer, which casts a ray and updates the hover chain, and
 * only then presses or releases, so those steps rely on a fresh hit. Casts use flattened canvas
 * trees that are rebuilt when the hierarchy changes, and widgets win over world objects. One
 * shared PointerEventData carries the press, drag and click state between events and is passed to
 * the handlers.
 */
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

// Twice the signed area of the triangle a, b, p: the sign tells on which side of the line from a
// to b the point lies, and zero means on it.
float Cross(const Vector2& a, const Vector2& b, const Vector2& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// A transform's map from local to world points: the images of the local origin and of the
// unit axes. Built down the tree once per cast, where asking each corner's transform would
// walk up all its parents again.
struct Affine {
  Vector3 origin, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};

  Vector3 Direction(const Vector3& v) const { return x * v.x + y * v.y + z * v.z; }
  Vector3 Apply(const Vector3& p) const { return origin + Direction(p); }
  // Composes the child's position, rotation and scale with this map. Transforming whole axes keeps
  // the skew that a rotated child gets under an unevenly scaled parent, which a single rotation
  // and scale could not express.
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
    // Subtracting the image of the origin leaves pure directions, so the translation is not added
    // again for each axis.
    return {o, t->TransformPoint({1, 0, 0}) - o, t->TransformPoint({0, 1, 0}) - o,
            t->TransformPoint({0, 0, 1}) - o};
  }
};

// Either winding works, since only a mix of signs means outside. For the square (0,0), (0,10),
// (10,10), (10,0), the point (5,5) gives -50 on all edges and is inside; (15,5) gives -150 on the
// first and 50 on the third and is outside.
bool QuadContains(const std::array<Vector2, 4>& corners, const Vector2& point) {
  // Inside (edges included) when the point is on the same side of all four edges.
  bool anyPositive = false, anyNegative = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const float side = Cross(corners[i], corners[(i + 1) % 4], point);
    anyPositive |= side > 0;
    anyNegative |= side < 0;
  }
  const float area = Cross(corners[0], corners[1], corners[2]);
  // A collapsed quad has to be refused: with all corners on one spot every side is zero, and
  // without the area test any point would count as inside.
  return area != 0 && !(anyPositive && anyNegative);
}

// The rectangle's corners in local units, lower left first and counter-clockwise.
std::array<Vector3, 4> Corners(const Rect& r) {
  return {Vector3{r.x, r.y, 0}, Vector3{r.x, r.y + r.height, 0},
          Vector3{r.x + r.width, r.y + r.height, 0}, Vector3{r.x + r.width, r.y, 0}};
}

// The widget trees of the root canvases, flattened depth first with the components a cast
// needs, so that a cast does no type lookups. Rebuilt when the engine's hierarchy version
// moves (objects, components, parents, sibling order); what may change without it (active
// and enabled flags, raycastTarget, poses, rectangles) is read at each cast.
class UiRaycastCache {
 public:
  explicit UiRaycastCache(Engine& engine) : engine_(engine) {}

  std::vector<SceneObject*> Raycast(const Vector2& screenPoint) {
    Refresh();
    std::vector<SceneObject*> hits;
    for (const Tree& tree : trees_) {
      if (tree.canvas->isActiveAndEnabled()) {
        Collect(tree, screenPoint, hits);
      }
    }
    // Hits are collected in drawing order, so reversing them puts the topmost object first, where
    // RaycastPointer takes it.
    std::reverse(hits.begin(), hits.end());
    return hits;
  }

 private:
  static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

  struct Node {
    Transform* transform;
    const RectTransform* rect;  // null: laid out as a zero rectangle
    const Graphic* graphic;
    std::size_t parent;  // index in the tree, kNoParent for the root
    std::size_t end;     // one past the last node below this one
    bool canvas;
    // The interface is not itself a Component, so the component is kept beside it for the enabled
    // test.
    std::vector<std::pair<const Component*, ICanvasRaycastFilter*>> filters;
  };
  struct Tree {
    const Canvas* canvas;
    std::vector<Node> nodes;
  };

  void Refresh() {
    // The nodes hold raw pointers, which are used only while the hierarchy version they were built
    // for still stands. The flag forces the first build whatever number the version starts at.
    if (built_ && version_ == engine_.hierarchyVersion()) {
      return;
    }
    trees_.clear();
    for (const auto& object : engine_.objects()) {
      const auto* canvas = object->GetComponent<Canvas>();
      // A canvas below another one already belongs to the outer tree; giving it a tree of its own
      // would report its widgets twice.
      if (canvas != nullptr && !UnderAnotherCanvas(*object->transform())) {
        Tree& tree = trees_.emplace_back(Tree{canvas, {}});
        Add(tree, *object->transform(), kNoParent);
      }
    }
    version_ = engine_.hierarchyVersion();
    built_ = true;
  }

  static bool UnderAnotherCanvas(const Transform& transform) {
    for (Transform* t = transform.parent(); t != nullptr; t = t->parent()) {
      if (t->gameObject()->GetComponent<Canvas>() != nullptr) {
        return true;
      }
    }
    return false;
  }

  static void Add(Tree& tree, Transform& transform, std::size_t parent) {
    const SceneObject& object = *transform.gameObject();
    const std::size_t index = tree.nodes.size();
    Node node{&transform,
              object.GetComponent<RectTransform>(),
              object.GetComponent<Graphic>(),
              parent,
              0,
              object.GetComponent<Canvas>() != nullptr,
              {}};
    for (const auto& component : object.components()) {
      if (auto* filter = dynamic_cast<ICanvasRaycastFilter*>(component.get())) {
        node.filters.emplace_back(component.get(), filter);
      }
    }
    tree.nodes.push_back(std::move(node));
    for (Transform* child : transform.children()) {
      Add(tree, *child, index);
    }
    // Set once the whole subtree is in, and through the index because the pushes may have moved
    // the vector. For a root with children A and C, where A has child B, the order is root, A, B,
    // C: A is node 1 and its end is 3.
    tree.nodes[index].end = tree.nodes.size();
  }

  // Walks the tree in drawing order, each node's world map and rectangle made from its
  // parent's.
  void Collect(const Tree& tree, const Vector2& screenPoint, std::vector<SceneObject*>& hits) {
    const std::size_t count = tree.nodes.size();
    // Both arrays are scratch space reused from cast to cast. A parent always precedes its
    // children in the tree, so its entries are filled in before they are read.
    worlds_.resize(count);
    rects_.resize(count);
    for (std::size_t i = 0; i < count;) {
      const Node& node = tree.nodes[i];
      SceneObject& object = *node.transform->gameObject();
      if (!object.activeSelf()) {
        // Jumps past the whole subtree of an inactive object. The entries left unset for it are
        // not read, because only its descendants would ask for them.
        i = node.end;
        continue;
      }
      const bool root = node.parent == kNoParent;
      // Only the root asks the real transforms and rectangle above it; every other node builds on
      // the results of its parent.
      const Affine parentWorld = root ? Affine::Of(node.transform->parent()) : worlds_[node.parent];
      const Rect parentRect =
          root ? (node.rect != nullptr ? node.rect->parentRect() : Rect{}) : rects_[node.parent];
      worlds_[i] = parentWorld.Child(*node.transform);
      rects_[i] = node.rect != nullptr ? node.rect->RectIn(parentRect) : Rect{};
      if (node.rect != nullptr && Hit(tree, i, screenPoint)) {
        hits.push_back(&object);
      }
      ++i;
    }
  }

  bool Hit(const Tree& tree, std::size_t index, const Vector2& screenPoint) const {
    // The walk only reaches objects active in the hierarchy.
    const Node& node = tree.nodes[index];
    if (node.graphic == nullptr || !node.graphic->raycastTarget() || !node.graphic->enabled()) {
      return false;
    }
    std::array<Vector2, 4> corners;
    const auto local = Corners(rects_[index]);
    for (std::size_t i = 0; i < 4; ++i) {
      const Vector3 p = worlds_[index].Apply(local[i]);
      // World x and y are compared directly with screen pixels, and the depth is dropped.
      corners[i] = {p.x, p.y};
    }
    // The filters run last, so they are asked only about points inside the rectangle.
    return QuadContains(corners, screenPoint) && FiltersLetThrough(tree, index, screenPoint);
  }

  // The raycast filters on the object and its ancestors up to the nearest canvas.
  static bool FiltersLetThrough(const Tree& tree, std::size_t index, const Vector2& screenPoint) {
    for (std::size_t i = index; i != kNoParent; i = tree.nodes[i].parent) {
      const Node& node = tree.nodes[i];
      for (const auto& [component, filter] : node.filters) {
        if (component->isActiveAndEnabled() &&
            !filter->IsRaycastLocationValid(screenPoint, nullptr)) {
          return false;
        }
      }
      // The canvas node's own filters have been asked by now; those above it have no say.
      if (node.canvas) {
        break;
      }
    }
    return true;
  }

  Engine& engine_;
  std::vector<Tree> trees_;
  std::uint64_t version_ = 0;
  bool built_ = false;
  std::vector<Affine> worlds_;  // by node of the tree being cast against
  std::vector<Rect> rects_;
};

// The handlers of one kind on an object, held so that a handler destroying another is safe.
template <class H>
std::vector<std::pair<Ref<Component>, H*>> HandlersOn(const SceneObject& object) {
  std::vector<std::pair<Ref<Component>, H*>> handlers;
  for (const auto& component : object.components()) {
    auto* handler = dynamic_cast<H*>(component.get());
    // Disabled components do not count as handlers, so HandlerObject passes over an object whose
    // handlers are all disabled and goes on to its ancestors.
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

// Without a camera the world corners are taken as screen points, as for a screen-space canvas;
// with one they are projected first.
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

std::vector<SceneObject*> RaycastGraphics(Engine& engine, const Vector2& screenPoint) {
  return engine.Extension<UiRaycastCache>().Raycast(screenPoint);
}

EventSystem::EventSystem(Engine& engine)
    : engine_(engine), system_(engine.frame().Add(FramePhase::Input, [this] { Process(); })) {}

EventSystem::~EventSystem() {
  // The registered callback captures this object, so it has to go before the object does.
  engine_.frame().Remove(system_);
}

SceneObject* EventSystem::RaycastPointer(const Vector2& screenPoint) const {
  const auto widgets = RaycastGraphics(engine_, screenPoint);
  if (!widgets.empty()) {
    return widgets.front();
  }
  // The world is asked only when no widget was hit, and only if a world raycast has been set.
  return worldRaycast_ ? worldRaycast_(screenPoint) : nullptr;
}

// Casts afresh at the last known position and counts widgets only; an object found by the world
// raycast does not make this true.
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
    // An earlier handler of the same event may have destroyed this component, which leaves its
    // reference empty.
    if (!component) {
      continue;
    }
    try {
      (handler->*event)(*data_);
    } catch (const std::exception& error) {
      // A handler that throws a standard exception is logged and the remaining ones still get the
      // event. The result tells whether handlers were found, not whether they succeeded.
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
    // Comes before the press or release so that both act on what lies under the event's own
    // position. A release that also moved the pointer therefore delivers its last drag first.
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
  // A drag needs a held button and real movement, so repeated events at one position send nothing.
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
    // An object that answers only clicks still has to own the press, or Release would have nothing
    // to compare with the object under the pointer.
    pressed = HandlerObject<IPointerClickHandler>(over);
  }
  const auto now = static_cast<float>(engine_.time().unscaledTime());
  // Time is measured from press to press. On the same object, presses at 10.0 and 10.2 seconds
  // give counts 1 and 2; another at 10.6 is 0.4 seconds later and starts again at 1.
  const bool again = pressed != nullptr && pressed == lastPress_.Get() &&
                     now - data.clickTime < kMultiClickSeconds;
  data.clickCount = again ? data.clickCount + 1 : 1;
  data.clickTime = now;
  data.pointerPress = pressed;
  data.rawPointerPress = over;
  // The drag target is picked at the press and kept, so the drag goes on after the pointer leaves
  // the object.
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
  // Squared lengths avoid a square root. With a threshold of 10, a move of (6, 8) from the press
  // point gives 100 >= 100 and begins the drag. Once begun, it continues even if the pointer
  // returns.
  if (!data.dragging && moved.x * moved.x + moved.y * moved.y >= dragThreshold * dragThreshold) {
    Execute(drag, &IBeginDragHandler::OnBeginDrag);
    data.dragging = true;
  }
  if (!data.dragging) {
    return;
  }
  SceneObject* press = data.pointerPress.Get();
  // When the drag belongs to another object, such as a scrolling parent around a button, the
  // pressed one gets its up event now and is forgotten. Release then sends it neither a second up
  // nor a click.
  if (press != nullptr && press != drag) {
    Execute(press, &IPointerUpHandler::OnPointerUp);
    data.pointerPress = nullptr;
    data.rawPointerPress = nullptr;
  }
  // Also reached in the call that began the drag, so OnBeginDrag is followed at once by the first
  // OnDrag.
  Execute(drag, &IDragHandler::OnDrag);
}

void EventSystem::Release() {
  PointerEventData& data = *data_;
  SceneObject* press = data.pointerPress.Get();
  SceneObject* over = data.pointerCurrentRaycast.Get();
  Execute(press, &IPointerUpHandler::OnPointerUp);
  SceneObject* drag = data.pointerDrag.Get();
  // A click needs the release to resolve to the same click handler as the press. Click and drop
  // exclude each other, and the click is tested first.
  if (press != nullptr && data.eligibleForClick &&
      press == HandlerObject<IPointerClickHandler>(over)) {
    Execute(press, &IPointerClickHandler::OnPointerClick);
  } else if (drag != nullptr && data.dragging) {
    ExecuteHierarchy(over, &IDropHandler::OnDrop);
  }
  data.eligibleForClick = false;
  // Remembered for counting the next press. It is null when a drag took the press away, so the
  // press after such a drag starts at 1.
  lastPress_ = press;
  data.pointerPress = nullptr;
  data.rawPointerPress = nullptr;
  if (drag != nullptr && data.dragging) {
    // Sent after any drop, while dragging and pointerDrag are still set for the handler to read.
    Execute(drag, &IEndDragHandler::OnEndDrag);
  }
  data.dragging = false;
  data.pointerDrag = nullptr;
  pressed_ = false;
}

// Hover covers the object and all its ancestors. Going from child A to its sibling B under one
// panel sends an exit to A and an enter to B, while the panel, present in both chains, hears
// nothing.
void EventSystem::UpdateHover(SceneObject* over) {
  std::vector<Ref<SceneObject>> chain;
  for (Transform* t = over != nullptr ? over->transform() : nullptr; t != nullptr;
       t = t->parent()) {
    chain.emplace_back(t->gameObject());
  }
  const auto contains = [](const std::vector<Ref<SceneObject>>& list, const Ref<SceneObject>& o) {
    return std::find(list.begin(), list.end(), o) != list.end();
  };
  // The new chain is stored before any handler runs, and the loops use local copies, so handlers
  // cannot disturb the iteration.
  const auto before = std::exchange(hovered_, chain);
  data_->pointerEnter = over;
  for (const auto& object : before) {
    // Objects destroyed since the last update have empty references and get no exit.
    if (object && !contains(chain, object)) {
      Execute(object.Get(), &IPointerExitHandler::OnPointerExit);
    }
  }
  // The chain runs from the innermost object outward; walking it backwards enters ancestors before
  // their children, while exits go the other way.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (*it && !contains(before, *it)) {
      Execute(it->Get(), &IPointerEnterHandler::OnPointerEnter);
    }
  }
}

}  // namespace qorvale::platform
