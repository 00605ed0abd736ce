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

  Vector3 TransformPoint(const Vector3& local) const;
  Vector3 InverseTransformPoint(const Vector3& world) const;

  const char* TypeName() const override { return "Transform"; }

 private:
  friend class Engine;
  friend class SceneObject;
  void DetachFromParent();

  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  Vector3 localPosition_{};
  Quaternion localRotation_{};
  Vector3 localScale_ = Vector3::one();
};

}  // namespace qorvale::platform
