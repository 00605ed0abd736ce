/*
 * Computes layout rectangles on demand: rect() recurses up the parents until one has no
 * RectTransform. Anchors, pivot and size difference are stored here, while the position lives in
 * the Transform. Changing a stored value moves the anchor reference points, so their setters go
 * through Relayout, which notes the anchored positions, applies the change and writes fresh local
 * positions. Canvas uses the same setters to fit the root to the screen, which carries a resize
 * down to the rectangles below.
 */
#include "platform/ui/RectTransform.h"

#include <utility>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform {

namespace {

RectTransform* RectOf(const Transform* transform) {
  return transform != nullptr ? transform->gameObject()->GetComponent<RectTransform>() : nullptr;
}

struct Placed {
  RectTransform* rect;
  Vector2 anchoredPosition;
};

// The anchored positions of every rectangle below `rect` reached through rectangles: those
// are the ones whose layout depends on it.
void CollectChildren(const RectTransform& rect, std::vector<Placed>& out) {
  for (Transform* child : rect.transform()->children()) {
    if (RectTransform* childRect = RectOf(child)) {
      out.push_back({childRect, childRect->anchoredPosition()});
      CollectChildren(*childRect, out);
    }
  }
}

float& At(Vector2& v, RectTransform::Axis axis) {
  return axis == RectTransform::Axis::Horizontal ? v.x : v.y;
}

}  // namespace

Rect RectTransform::parentRect() const {
  const RectTransform* parent = RectOf(transform()->parent());
  return parent != nullptr ? parent->rect() : Rect{};
}

Rect RectTransform::rect() const {
  return RectIn(parentRect());
}

Rect RectTransform::RectIn(const Rect& parent) const {
  // The anchors take a share of the parent and the size difference is added: a parent 200 wide,
  // anchors 0 and 1 and a difference of -20 give 180. With equal anchors the difference is the
  // size itself.
  const float width = parent.width * (anchorMax_.x - anchorMin_.x) + sizeDelta_.x;
  const float height = parent.height * (anchorMax_.y - anchorMin_.y) + sizeDelta_.y;
  return {-pivot_.x * width, -pivot_.y * height, width, height};
}

Vector2 RectTransform::AnchorReference(const Rect& parent) const {
  // The pivot also picks the point between the anchors: for anchors 0 and 1, pivot 0.25 and a
  // parent from x -100 with width 200, the reference is -100 + 200 * 0.25 = -50.
  const float ax = anchorMin_.x + (anchorMax_.x - anchorMin_.x) * pivot_.x;
  const float ay = anchorMin_.y + (anchorMax_.y - anchorMin_.y) * pivot_.y;
  return {parent.x + parent.width * ax, parent.y + parent.height * ay};
}

Vector2 RectTransform::anchoredPosition() const {
  const Vector3& local = transform()->localPosition();
  return Vector2{local.x, local.y} - AnchorReference(parentRect());
}

void RectTransform::SetAnchoredPosition(const Vector2& v, const Rect& parent) {
  const Vector2 at = AnchorReference(parent) + v;
  Vector3 local = transform()->localPosition();
  // The transform is written only when x or y differs, and its z is kept.
  if (local.x != at.x || local.y != at.y) {
    local.x = at.x;
    local.y = at.y;
    transform()->set_localPosition(local);
  }
}

void RectTransform::set_anchoredPosition(const Vector2& v) {
  SetAnchoredPosition(v, parentRect());
}

void RectTransform::Relayout(const Vector2& own, const std::function<void()>& change) {
  std::vector<Placed> children;
  // This must come before `change`, or the old local positions would be measured against the new
  // reference points. A child anchored at 1 with local x 90 in a parent of pivot 0 and width 100
  // has position -10; at width 200 it goes to 190.
  CollectChildren(*this, children);
  change();
  SetAnchoredPosition(own, parentRect());
  // Rectangles depend on anchors, pivots and sizes but not on positions, so these writes may come
  // in any order.
  for (const Placed& child : children) {
    child.rect->SetAnchoredPosition(child.anchoredPosition, child.rect->parentRect());
  }
}

void RectTransform::set_anchorMin(const Vector2& v) {
  Relayout(anchoredPosition(), [&] { anchorMin_ = v; });
}

void RectTransform::set_anchorMax(const Vector2& v) {
  Relayout(anchoredPosition(), [&] { anchorMax_ = v; });
}

void RectTransform::set_pivot(const Vector2& v) {
  Relayout(anchoredPosition(), [&] { pivot_ = v; });
}

void RectTransform::set_sizeDelta(const Vector2& v) {
  Relayout(anchoredPosition(), [&] { sizeDelta_ = v; });
}

Vector2 RectTransform::offsetMin() const {
  return anchoredPosition() - sizeDelta_.Scaled(pivot_);
}

Vector2 RectTransform::offsetMax() const {
  return anchoredPosition() + sizeDelta_.Scaled(Vector2::one() - pivot_);
}

void RectTransform::set_offsetMin(const Vector2& v) {
  const Vector2 offset = v - offsetMin();
  // Keeps the upper right corner still: the size loses the offset and the pivot moves by its share
  // of it. With position 10, size 100 and pivot 0.5, the offsets are -40 and 60; setting the
  // minimum to -20 gives position 20 and size 80, so the maximum stays 60.
  Relayout(anchoredPosition() + offset.Scaled(Vector2::one() - pivot_),
           [&] { sizeDelta_ = sizeDelta_ - offset; });
}

void RectTransform::set_offsetMax(const Vector2& v) {
  const Vector2 offset = v - offsetMax();
  Relayout(anchoredPosition() + offset.Scaled(pivot_), [&] { sizeDelta_ = sizeDelta_ + offset; });
}

void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size) {
  const Rect parent = parentRect();
  const Vector2 parentSize{parent.width, parent.height};
  Vector2 stretch = anchorMax_ - anchorMin_;
  Vector2 delta = sizeDelta_;
  // Solves the formula in RectIn for the size difference: 150 wide in a parent of 200 with anchors
  // 0 and 1 gives -50. The other axis keeps its value.
  At(delta, axis) =
      size - At(stretch, axis) * (axis == Axis::Horizontal ? parentSize.x : parentSize.y);
  set_sizeDelta(delta);
}

std::array<Vector3, 4> RectTransform::GetLocalCorners() const {
  const Rect r = rect();
  const float x1 = r.x + r.width;
  const float y1 = r.y + r.height;
  return {Vector3{r.x, r.y, 0}, Vector3{r.x, y1, 0}, Vector3{x1, y1, 0}, Vector3{x1, r.y, 0}};
}

std::array<Vector3, 4> RectTransform::GetWorldCorners() const {
  auto corners = GetLocalCorners();
  for (Vector3& corner : corners) {
    corner = transform()->TransformPoint(corner);
  }
  return corners;
}

void Canvas::FitScreen() {
  RectTransform* rect = gameObject()->GetComponent<RectTransform>();
  if (rect == nullptr) {
    rect = gameObject()->AddComponent<RectTransform>();
  }
  const Screen& screen = engine().screen();
  width_ = screen.width();
  height_ = screen.height();
  const Vector2 size{static_cast<float>(width_), static_cast<float>(height_)};
  // Equal anchors make the size difference the full size. For a root with no parent rectangle the
  // reference is the origin, so on an 800 by 600 screen the pivot lands at (400, 300) and the
  // lower left corner at (0, 0).
  rect->set_anchorMin(Vector2::zero());
  rect->set_anchorMax(Vector2::zero());
  rect->set_pivot({0.5f, 0.5f});
  rect->set_sizeDelta(size);
  rect->set_anchoredPosition(size * 0.5f);
}

void Canvas::Update() {
  const Screen& screen = engine().screen();
  // Compares with the size of the last fit, so an unchanged screen causes no relayout.
  if (screen.width() != width_ || screen.height() != height_) {
    FitScreen();
  }
}

}  // namespace qorvale::platform
