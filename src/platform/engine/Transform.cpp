/*
 * Keeps a tree of local poses and works out world values by walking up the parents on each call;
 * no world value is stored. The world setters convert into the parent's space and go through the
 * local setters, which report the change to the engine. A link is held at both ends, as parent_
 * and as an entry in the parent's children_, so reparenting has to update the two together.
 * Reparenting and reordering also report a hierarchy change.
 */
#include "platform/engine/Transform.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"

namespace qorvale::platform {

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= childCount()) {
    return nullptr;
  }
  return children_[static_cast<std::size_t>(index)];
}

// Takes the first child with a matching name at each level and does not go back: with two children
// "a", "a/b" is looked up under the first one only. An empty path gives null, and a single
// trailing slash is ignored, so "a/" finds "a".
Transform* Transform::Find(const std::string& path) const {
  const std::vector<Transform*>* level = &children_;
  Transform* found = nullptr;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    found = nullptr;
    for (Transform* child : *level) {
      if (child->gameObject()->name() == part) {
        found = child;
        break;
      }
    }
    if (found == nullptr) {
      return nullptr;
    }
    level = &found->children_;
  }
  return found;
}

void Transform::set_localPosition(const Vector3& p) {
  localPosition_ = p;
  engine().NoteTransformChanged();
}

void Transform::set_localRotation(const Quaternion& q) {
  localRotation_ = q;
  engine().NoteTransformChanged();
}

void Transform::set_localScale(const Vector3& s) {
  localScale_ = s;
  engine().NoteTransformChanged();
}

void Transform::DetachFromParent() {
  engine().NoteTransformChanged();
  engine().NoteHierarchyChanged();
  if (parent_ != nullptr) {
    std::erase(parent_->children_, this);
    parent_ = nullptr;
  }
}

void Transform::SetParent(Transform* parent, bool worldPositionStays) {
  if (parent == parent_ || parent == this) {
    return;
  }
  // The world getters climb until they meet a null parent, so a cycle would keep them from ever
  // ending.
  for (const Transform* p = parent; p != nullptr; p = p->parent_) {
    if (p == this) {
      return;  // would make a cycle
    }
  }
  // Read before detaching, because the world values and the active state are derived through the
  // old parents.
  const bool wasActive = gameObject()->activeInHierarchy();
  const Vector3 worldPosition = position();
  const Quaternion worldRotation = rotation();
  const Vector3 worldScale = lossyScale();
  DetachFromParent();
  parent_ = parent;
  engine().NoteTransformChanged();
  engine().NoteHierarchyChanged();
  if (parent_ != nullptr) {
    parent_->children_.push_back(this);
  }
  if (worldPositionStays) {
    // parent_ is the new parent by now, so these setters solve for the local pose that gives the
    // old world pose under it.
    set_position(worldPosition);
    set_rotation(worldRotation);
    const Vector3 parentScale = parent_ != nullptr ? parent_->lossyScale() : Vector3::one();
    // World scale 6 under a parent scale of 2 gives local scale 3. An axis on which the parent's
    // scale is 0 cannot be divided out and becomes 0.
    localScale_ = {parentScale.x != 0 ? worldScale.x / parentScale.x : 0,
                   parentScale.y != 0 ? worldScale.y / parentScale.y : 0,
                   parentScale.z != 0 ? worldScale.z / parentScale.z : 0};
  }
  const bool nowActive = gameObject()->activeInHierarchy();
  // The object is told only when the move changed its active state, not on each reparenting.
  if (wasActive != nowActive) {
    gameObject()->OnHierarchyActiveChanged(nowActive);
  }
}

Vector3 Transform::TransformPoint(const Vector3& local) const {
  // The order is scale, rotate, then move. With scale 2, no rotation and local position 5, x = 1
  // becomes 7, and the parents then apply theirs in turn.
  Vector3 p = localRotation_ * local.Scaled(localScale_) + localPosition_;
  return parent_ != nullptr ? parent_->TransformPoint(p) : p;
}

Vector3 Transform::InverseTransformPoint(const Vector3& world) const {
  // Undoes TransformPoint in reverse, so the topmost parent comes off first and this transform
  // last. In the same example x = 7 gives (7 - 5) / 2 = 1. A zero scale has no inverse, and that
  // axis returns 0.
  const Vector3 inParent = parent_ != nullptr ? parent_->InverseTransformPoint(world) : world;
  const Vector3 unrotated = localRotation_.Inverse() * (inParent - localPosition_);
  return {localScale_.x != 0 ? unrotated.x / localScale_.x : 0,
          localScale_.y != 0 ? unrotated.y / localScale_.y : 0,
          localScale_.z != 0 ? unrotated.z / localScale_.z : 0};
}

Vector3 Transform::position() const {
  return parent_ != nullptr ? parent_->TransformPoint(localPosition_) : localPosition_;
}

void Transform::set_position(const Vector3& world) {
  set_localPosition(parent_ != nullptr ? parent_->InverseTransformPoint(world) : world);
}

Quaternion Transform::rotation() const {
  return parent_ != nullptr ? parent_->rotation() * localRotation_ : localRotation_;
}

void Transform::set_rotation(const Quaternion& world) {
  // World rotation is parent times local, so the local one is the parent's inverse times world;
  // quaternion products do not commute, and the order matters.
  set_localRotation(parent_ != nullptr ? parent_->rotation().Inverse() * world : world);
}

Vector3 Transform::lossyScale() const {
  return parent_ != nullptr ? parent_->lossyScale().Scaled(localScale_) : localScale_;
}

void Transform::set_eulerAngles(const Vector3& degrees) {
  set_rotation(Quaternion::Euler(degrees.x, degrees.y, degrees.z));
}

void Transform::set_localEulerAngles(const Vector3& degrees) {
  set_localRotation(Quaternion::Euler(degrees.x, degrees.y, degrees.z));
}

void Transform::Translate(const Vector3& offset, Space relativeTo) {
  set_position(position() + (relativeTo == Space::Self ? TransformDirection(offset) : offset));
}

void Transform::Rotate(const Vector3& eulers, Space relativeTo) {
  const Quaternion turn = Quaternion::Euler(eulers.x, eulers.y, eulers.z);
  if (relativeTo == Space::Self) {
    // Multiplying on the right turns about the transform's own axes; the other branch multiplies
    // on the left to turn about the world's.
    set_localRotation(localRotation_ * turn);
  } else {
    set_rotation(turn * rotation());
  }
}

void Transform::LookAt(const Vector3& worldPosition, const Vector3& worldUp) {
  const Vector3 direction = worldPosition - position();
  if (direction.SqrMagnitude() == 0) {
    return;  // no direction to look along
  }
  set_rotation(Quaternion::LookRotation(direction, worldUp));
}

int Transform::GetSiblingIndex() const {
  if (parent_ == nullptr) {
    return 0;
  }
  const auto& siblings = parent_->children_;
  return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

void Transform::SetSiblingIndex(int index) {
  if (parent_ == nullptr) {
    return;
  }
  auto& siblings = parent_->children_;
  // Taken out first, so `index` counts the siblings without this one: in [a, b, c], moving a to 1
  // gives [b, a, c]. The clamp uses the shortened list, which lets the large kLastSibling land
  // exactly at the end.
  std::erase(siblings, this);
  const auto at = static_cast<std::size_t>(std::clamp(index, 0, static_cast<int>(siblings.size())));
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), this);
  engine().NoteTransformChanged();
  engine().NoteHierarchyChanged();
}

void Transform::DetachChildren() {
  // Iterates over a copy, since SetParent erases each child from children_ during the loop.
  const std::vector<Transform*> children = children_;
  for (Transform* child : children) {
    child->SetParent(nullptr);
  }
}

// The walk starts at this transform itself, so it counts as its own child; a null ancestor gives
// false.
bool Transform::IsChildOf(const Transform* ancestor) const {
  for (const Transform* t = this; t != nullptr; t = t->parent_) {
    if (t == ancestor) {
      return true;
    }
  }
  return false;
}

}  // namespace qorvale::platform
