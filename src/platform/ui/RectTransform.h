#pragma once

#include <array>
#include <functional>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace qorvale::platform {

// The layout rectangle of a UI object, kept beside its Transform. The rectangle is placed
// against the parent's rectangle (none: a zero rectangle at the parent's origin) by two
// anchors, a pivot and a size difference; the anchored position is the pivot's offset from
// the anchor reference point and is read from the transform's local position, so moving
// the transform moves the rectangle. Changing a rectangle keeps its own anchored position
// and those of the children, which then follow their anchors.
//
// Units: the local units of the transform, y up; rect() is relative to the pivot.
class RectTransform : public Component {
 public:
  enum class Axis { Horizontal = 0, Vertical = 1 };

  const Vector2& anchorMin() const { return anchorMin_; }
  void set_anchorMin(const Vector2& v);
  const Vector2& anchorMax() const { return anchorMax_; }
  void set_anchorMax(const Vector2& v);
  const Vector2& pivot() const { return pivot_; }
  void set_pivot(const Vector2& v);
  const Vector2& sizeDelta() const { return sizeDelta_; }
  void set_sizeDelta(const Vector2& v);

  Vector2 anchoredPosition() const;
  void set_anchoredPosition(const Vector2& v);
  // Lower left and upper right corners relative to the anchors.
  Vector2 offsetMin() const;
  void set_offsetMin(const Vector2& v);
  Vector2 offsetMax() const;
  void set_offsetMax(const Vector2& v);

  Rect rect() const;
  // rect() laid out against a parent rectangle the caller already has (parentRect()).
  Rect RectIn(const Rect& parent) const;
  // Makes the rectangle `size` wide (or high) with the current anchors.
  void SetSizeWithCurrentAnchors(Axis axis, float size);
  // Lower left, upper left, upper right, lower right.
  std::array<Vector3, 4> GetLocalCorners() const;
  std::array<Vector3, 4> GetWorldCorners() const;

  // The rectangle of the parent this one is laid out against.
  Rect parentRect() const;

  const char* TypeName() const override { return "RectTransform"; }

 private:
  Vector2 AnchorReference(const Rect& parent) const;
  void SetAnchoredPosition(const Vector2& v, const Rect& parent);
  // Applies `change`, then puts this rectangle at `own` and every rectangle below it back at
  // its anchored position from before.
  void Relayout(const Vector2& own, const std::function<void()>& change);

  Vector2 anchorMin_{0.5f, 0.5f};
  Vector2 anchorMax_{0.5f, 0.5f};
  Vector2 pivot_{0.5f, 0.5f};
  Vector2 sizeDelta_{100, 100};
};

// The root of a screen-space UI: its rectangle is the screen, in pixels, with (0, 0) at the
// bottom left, so world positions below it are screen points. Adds a RectTransform to its
// object when there is none and follows screen size changes every frame.
class Canvas : public Component {
 public:
  const char* TypeName() const override { return "Canvas"; }
  // Sizes the rectangle to the screen now.
  void FitScreen();

 protected:
  void Awake() override { FitScreen(); }
  void Update() override;

 private:
  int width_ = -1;
  int height_ = -1;
};

}  // namespace qorvale::platform
