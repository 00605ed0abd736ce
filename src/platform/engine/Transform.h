#pragma once

#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"

namespace qorvale::platform {

// Position, rotation and scale relative to the parent; world values are derived.
class Transform : public Component {
 public:
  Transform* parent() const { return parent_; }
  // Reparents; with worldPositionStays the world pose is kept, otherwise the local one.
  void SetParent(Transform* parent, bool worldPositionStays = true);
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const;
  const std::vector<Transform*>& children() const { return children_; }
  // Child found by name, or by a '/'-separated path of names under this transform.
  Transform* Find(const std::string& path) const;

  // Every change of a pose counts in Engine::transformVersion().
  const Vector3& localPosition() const { return localPosition_; }
  void set_localPosition(const Vector3& p);
  const Quaternion& localRotation() const { return localRotation_; }
  void set_localRotation(const Quaternion& q);
  const Vector3& localScale() const { return localScale_; }
  void set_localScale(const Vector3& s);

  Vector3 position() const;
  void set_position(const Vector3& world);
  Quaternion rotation() const;
  void set_rotation(const Quaternion& world);
  // World scale, ignoring rotation skew (as a lossy scale).
  Vector3 lossyScale() const;

  // World directions of the local +z, +x and +y axes, unit length.
  Vector3 forward() const { return rotation() * Vector3::forward(); }
  Vector3 right() const { return rotation() * Vector3::right(); }
  Vector3 up() const { return rotation() * Vector3::up(); }
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void set_eulerAngles(const Vector3& degrees);
  Vector3 localEulerAngles() const { return localRotation_.eulerAngles(); }
  void set_localEulerAngles(const Vector3& degrees);

  Vector3 TransformPoint(const Vector3& local) const;
  Vector3 InverseTransformPoint(const Vector3& world) const;
  // Rotation only: scale and position do not apply to directions.
  Vector3 TransformDirection(const Vector3& local) const { return rotation() * local; }
  Vector3 InverseTransformDirection(const Vector3& world) const {
    return rotation().Inverse() * world;
  }

  enum class Space { World = 0, Self = 1 };
  // Moves by `offset`, given in this transform's axes (Self) or the world's.
  void Translate(const Vector3& offset, Space relativeTo = Space::Self);
  // Turns by Euler angles about this transform's axes (Self) or the world's.
  void Rotate(const Vector3& eulers, Space relativeTo = Space::Self);
  // Turns +z towards the world point, +y as close to `worldUp` as it can be.
  void LookAt(const Vector3& worldPosition, const Vector3& worldUp = Vector3::up());

  // Position among the parent's children (or, at the top, 0); an index past the end moves
  // to the end and a negative one to the start.
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling() { SetSiblingIndex(kLastSibling); }
  // Every child moves to the top, keeping its world pose.
  void DetachChildren();
  // This transform or one of its ancestors is `ancestor`.
  bool IsChildOf(const Transform* ancestor) const;

  const char* TypeName() const override { return "Transform"; }

 private:
  friend class Engine;
  friend class SceneObject;
  void DetachFromParent();
  static constexpr int kLastSibling = 1 << 30;

  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vector3 localPosition_{};
  Quaternion localRotation_{};
  Vector3 localScale_ = Vector3::one();
};

}  // namespace qorvale::platform
