#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/physics/Physics.h"

namespace qorvale::platform {

class ColliderShapes;
class RayVisitor;

// Triangles as a vertex list and three vertex indices per triangle.
struct TriangleMesh {
  std::vector<Vector3> vertices;
  std::vector<int> indices;

  // Throws std::invalid_argument when the index count is not a multiple of 3 or an index
  // names no vertex.
  void Validate() const;
  std::size_t triangleCount() const { return indices.size() / 3; }
};

// A shape that ray casts meet, placed by its object's transform: the shape's centre is the
// local `center`, scaled and rotated with the object (a box and a mesh scale per axis, a
// sphere by the largest axis; negative scales count as positive). A collider with a scale
// of 0 on some axis has no volume and is left out of queries until it gets one.
class Collider : public Component {
 public:
  Collider();
  ~Collider() override;

  bool isTrigger() const { return isTrigger_; }
  void set_isTrigger(bool trigger) { isTrigger_ = trigger; }

  // This collider alone, whatever its layer and trigger flag; none while it is not in the
  // physics world (disabled, inactive or destroyed).
  std::optional<RaycastHit> Raycast(const Ray& ray, float maxDistance = Physics::kInfinity);

  const char* TypeName() const override { return "Collider"; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  // The shape's parameters changed: it is rebuilt before the next query.
  void ShapeChanged();

 private:
  friend class Physics;
  friend class RayVisitor;
  friend class ColliderShapes;
  class RayVisitor;
  struct Body;

  // Pose, scale and shape from the transform.
  void Sync();
  // Where the ray first meets this collider's shape; the caller has synced.
  std::optional<RaycastHit> Intersect(const Ray& ray, float maxDistance);

  std::unique_ptr<Body> body_;
  Physics* physics_ = nullptr;
  std::size_t index_ = 0;  // in Physics::colliders_
  bool isTrigger_ = false;
};

class BoxCollider final : public Collider {
 public:
  const Vector3& center() const { return center_; }
  void set_center(const Vector3& center);
  const Vector3& size() const { return size_; }
  // Throws std::invalid_argument for a negative side.
  void set_size(const Vector3& size);
  const char* TypeName() const override { return "BoxCollider"; }

 private:
  friend class ColliderShapes;
  class RayVisitor;
  Vector3 center_{};
  Vector3 size_ = Vector3::one();
};

class SphereCollider final : public Collider {
 public:
  const Vector3& center() const { return center_; }
  void set_center(const Vector3& center);
  float radius() const { return radius_; }
  // Throws std::invalid_argument for a negative radius.
  void set_radius(float radius);
  const char* TypeName() const override { return "SphereCollider"; }

 private:
  friend class ColliderShapes;
  class RayVisitor;
  Vector3 center_{};
  float radius_ = 0.5f;
};

// Triangles in the object's local space; a ray meets them from either side. Without
// triangles the collider is left out of queries.
class MeshCollider final : public Collider {
 public:
  const TriangleMesh& sharedMesh() const { return *mesh_; }
  // Throws std::invalid_argument as TriangleMesh::Validate.
  void set_sharedMesh(TriangleMesh mesh);
  const char* TypeName() const override { return "MeshCollider"; }

 private:
  friend class ColliderShapes;
  class RayVisitor;
  std::shared_ptr<const TriangleMesh> mesh_ = std::make_shared<TriangleMesh>();
};

}  // namespace qorvale::platform
