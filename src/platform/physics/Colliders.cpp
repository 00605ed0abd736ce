/*
 * Turns collider settings and transforms into Bullet collision objects and finds where a ray first
 * meets a single collider. A setter stores its value and flags the shape; Sync later rebuilds it
 * if needed, writes the pose and keeps the object's place in the collision world up to date.
 * Raycast has the world synced before Intersect reads that state. Boxes and spheres are solved by
 * formula in the shape's own space, while meshes go through Bullet on a clipped piece of the ray.
 */
#include "platform/physics/Colliders.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"
#include "platform/physics/Bullet.h"
#include "platform/physics/Internal.h"

namespace qorvale::platform {

// A mesh without vertices and indices passes. MakeMesh indexes the vertex list unchecked, so it
// relies on this test.
void TriangleMesh::Validate() const {
  if (indices.size() % 3 != 0) {
    throw std::invalid_argument("a mesh needs three indices per triangle, not " +
                                std::to_string(indices.size()) + " indices");
  }
  for (const int index : indices) {
    if (index < 0 || static_cast<std::size_t>(index) >= vertices.size()) {
      throw std::invalid_argument("mesh index " + std::to_string(index) + " names no vertex of " +
                                  std::to_string(vertices.size()));
    }
  }
}

// Builds the Bullet shape of each collider type at a scale and says where its centre is.
class ColliderShapes {
 public:
  // Expects a scale without negative parts. Null comes back just for a mesh without triangles.
  // Whatever is neither box nor sphere is cast to MeshCollider unchecked, so a new collider type
  // needs its own branch before that cast.
  static std::unique_ptr<btCollisionShape> Make(Collider& collider, const Vector3& scale) {
    if (auto* box = dynamic_cast<BoxCollider*>(&collider)) {
      // Bullet takes half extents: size (2, 4, 6) at scale (1, 1, 2) gives (1, 2, 6).
      auto shape = std::make_unique<btBoxShape>(bullet::ToBt(box->size_.Scaled(scale) * 0.5f));
      // No rounding: a ray meets the box's faces exactly.
      shape->setMargin(0);
      return shape;
    }
    // A sphere stays round under uneven scale: radius 0.5 at scale (1, 3, 2) becomes 1.5.
    if (auto* sphere = dynamic_cast<SphereCollider*>(&collider)) {
      return std::make_unique<btSphereShape>(sphere->radius_ *
                                             std::max({scale.x, scale.y, scale.z}));
    }
    return MakeMesh(static_cast<MeshCollider&>(collider), scale);
  }

  static Vector3 Center(const Collider& collider) {
    if (const auto* box = dynamic_cast<const BoxCollider*>(&collider)) {
      return box->center_;
    }
    if (const auto* sphere = dynamic_cast<const SphereCollider*>(&collider)) {
      return sphere->center_;
    }
    // A mesh has no centre of its own, as its vertices are already relative to the object's
    // origin.
    return {};
  }

 private:
  static std::unique_ptr<btCollisionShape> MakeMesh(MeshCollider& collider, const Vector3& scale) {
    Collider::Body& body = *collider.body_;
    // Comparing pointers is enough: set_sharedMesh allocates a new mesh each time, and builtMesh
    // keeps the old one alive, so its address cannot be reused. A mere change of scale skips the
    // tree build.
    if (body.builtMesh != collider.mesh_) {
      // The scaled shape refers to the tree and the tree to the triangles, so they are released in
      // that order.
      body.shape.reset();
      body.tree.reset();
      body.triangles.reset();
      body.builtMesh = collider.mesh_;
      const TriangleMesh& mesh = *collider.mesh_;
      if (mesh.triangleCount() > 0) {
        body.triangles = std::make_unique<btTriangleMesh>(true, false);
        for (std::size_t i = 0; i < mesh.indices.size(); i += 3) {
          body.triangles->addTriangle(bullet::ToBt(mesh.vertices[mesh.indices[i]]),
                                      bullet::ToBt(mesh.vertices[mesh.indices[i + 1]]),
                                      bullet::ToBt(mesh.vertices[mesh.indices[i + 2]]));
        }
        body.tree = std::make_unique<btBvhTriangleMeshShape>(body.triangles.get(), true);
      }
    }
    // The mesh has no triangles. Sync then keeps the collider out of the world.
    if (!body.tree) {
      return nullptr;
    }
    return std::make_unique<btScaledBvhTriangleMeshShape>(body.tree.get(), bullet::ToBt(scale));
  }
};

namespace {

Vector3 Abs(const Vector3& v) {
  return {std::abs(v.x), std::abs(v.y), std::abs(v.z)};
}

}  // namespace

Collider::Collider() : body_(std::make_unique<Body>()) {
  // Leads from a Bullet object back to its collider.
  body_->object.setUserPointer(this);
}

Collider::~Collider() = default;

void Collider::OnEnable() {
  Physics::Of(engine()).Add(this);
}

void Collider::OnDisable() {
  if (physics_ != nullptr) {
    physics_->Remove(this);
  }
}

void Collider::ShapeChanged() {
  // The flag alone is enough while the collider is outside a physics world; it waits for the first
  // Sync.
  body_->shapeDirty = true;
  if (physics_ != nullptr) {
    physics_->MarkDirty();
  }
}

// Needs physics_ to be set. The scale goes into the shape and just rotation and position into the
// pose, so distances along a ray are the same in local and world space.
void Collider::Sync() {
  Body& body = *body_;
  btCollisionWorld& world = physics_->world_->world;
  const Transform* t = transform();
  const Vector3 signedScale = t->lossyScale();
  const Vector3 scale = Abs(signedScale);
  const bool inWorld = body.object.getBroadphaseHandle() != nullptr;
  if (body.shapeDirty || !(scale == body.builtScale)) {
    // The object leaves the world before its shape is destroyed, since the world still refers to
    // that shape. Removal also clears the broadphase handle, which is why the handle is read again
    // further down instead of reusing inWorld.
    if (inWorld) {
      world.removeCollisionObject(&body.object);
    }
    body.shape.reset();
    const bool hasVolume = scale.x > 0 && scale.y > 0 && scale.z > 0;
    body.shape = hasVolume ? ColliderShapes::Make(*this, scale) : nullptr;
    body.builtScale = scale;
    body.shapeDirty = false;
    body.object.setCollisionShape(body.shape.get());
  }
  const Quaternion rotation = t->rotation();
  // The signed scale mirrors the centre although the shape itself uses absolute scale: a centre of
  // (1, 0, 0) under an x scale of -2 lands 2 units to the negative side.
  const Vector3 center =
      t->position() + rotation * ColliderShapes::Center(*this).Scaled(signedScale);
  body.object.setWorldTransform(btTransform(bullet::ToBt(rotation), bullet::ToBt(center)));
  // Without a shape the object was already taken out above and stays out; Raycast reads the
  // missing handle as a miss.
  if (body.shape == nullptr) {
    return;
  }
  if (body.object.getBroadphaseHandle() == nullptr) {
    world.addCollisionObject(&body.object);
  } else {
    // Setting the transform does not move the object's broadphase box, so it is refreshed here.
    world.updateSingleAabb(&body.object);
  }
}

std::optional<RaycastHit> Collider::Raycast(const Ray& ray, float maxDistance) {
  if (physics_ == nullptr) {
    return std::nullopt;
  }
  physics_->SyncTransforms();
  // Tested after the sync, which can take the object out of the world or put it in.
  if (body_->object.getBroadphaseHandle() == nullptr) {
    return std::nullopt;
  }
  return Intersect(ray, maxDistance);
}

namespace {

// Boxes and spheres are met exactly here: Bullet's convex ray cast loses rays that start
// close to a surface.
std::optional<std::pair<float, Vector3>> RayBox(const Ray& local, const btVector3& half) {
  // Narrows the ray to the stretch inside all three pairs of faces. With half extents of 1, origin
  // (-3, 0, 0) and direction (1, 0, 0), x gives enter 2 and leave 4, the other axes are parallel
  // and within bounds, and the result is 2 with normal (-1, 0, 0).
  float enter = -Physics::kInfinity;
  float leave = Physics::kInfinity;
  int enterAxis = 0;
  bool inside = true;
  for (int axis = 0; axis < 3; ++axis) {
    const float o = (&local.origin.x)[axis];
    const float d = (&local.direction.x)[axis];
    inside = inside && std::abs(o) <= half[axis];
    // A parallel ray never crosses these faces, and dividing by 0 could give NaN. It misses if it
    // runs outside them; otherwise this axis sets no limit.
    if (d == 0) {
      if (std::abs(o) > half[axis]) {
        return std::nullopt;
      }
      continue;
    }
    float near = (-half[axis] - o) / d;
    float far = (half[axis] - o) / d;
    if (near > far) {
      std::swap(near, far);
    }
    if (near > enter) {
      enter = near;
      enterAxis = axis;
    }
    leave = std::min(leave, far);
  }
  // No hit for a ray starting in or on the box, one that leaves some pair of faces before entering
  // another, or a box lying behind the origin.
  if (inside || enter > leave || enter < 0) {
    return std::nullopt;
  }
  Vector3 normal{};
  (&normal.x)[enterAxis] = (&local.direction.x)[enterAxis] > 0 ? -1.0f : 1.0f;
  return std::pair{enter, normal};
}

std::optional<std::pair<float, Vector3>> RaySphere(const Ray& local, float radius) {
  // Solves t² + 2bt + c = 0, which assumes a direction of length 1. From (0, 0, -5) along +z at
  // radius 1: b = -5, c = 24, the discriminant is 1 and t = 4.
  const float b = Vector3::Dot(local.origin, local.direction);
  const float c = Vector3::Dot(local.origin, local.origin) - radius * radius;
  // The ray starts in or on the sphere, which counts as no hit, as with boxes.
  if (c <= 0) {
    return std::nullopt;
  }
  const float discriminant = b * b - c;
  if (discriminant < 0) {
    return std::nullopt;
  }
  // With c positive both roots have the same sign, so the smaller one is the first hit, and a
  // negative one puts the whole sphere behind the ray.
  const float t = -b - std::sqrt(discriminant);
  if (t < 0) {
    return std::nullopt;
  }
  return std::pair{t, local.GetPoint(t).Normalized()};
}

}  // namespace

// The object must have a shape, as it does whenever it is in the world.
std::optional<RaycastHit> Collider::Intersect(const Ray& ray, float maxDistance) {
  const btCollisionObject& object = body_->object;
  const btTransform& pose = object.getWorldTransform();
  const btCollisionShape* shape = object.getCollisionShape();
  std::optional<std::pair<float, Vector3>> found;
  if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE ||
      shape->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
    const btTransform inverse = pose.inverse();
    Ray local;
    local.origin = bullet::FromBt(inverse * bullet::ToBt(ray.origin));
    // Directions take the rotation alone; the full transform would add the translation.
    local.direction = bullet::FromBt(inverse.getBasis() * bullet::ToBt(ray.direction));
    found = shape->getShapeType() == BOX_SHAPE_PROXYTYPE
                ? RayBox(local, static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin())
                : RaySphere(local, static_cast<const btSphereShape*>(shape)->getRadius());
    if (found) {
      found->second = bullet::FromBt(pose.getBasis() * bullet::ToBt(found->second));
    }
  } else {
    btVector3 min;
    btVector3 max;
    shape->getAabb(pose, min, max);
    const auto span = bullet::Clip(ray, maxDistance, min, max);
    if (!span) {
      return std::nullopt;
    }
    const btVector3 from = bullet::ToBt(ray.GetPoint(span->first));
    const btVector3 to = bullet::ToBt(ray.GetPoint(span->second));
    btCollisionWorld::ClosestRayResultCallback callback(from, to);
    btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), from),
                                    btTransform(btQuaternion::getIdentity(), to),
                                    const_cast<btCollisionObject*>(&object), shape, pose, callback);
    if (callback.hasHit()) {
      // The fraction covers just the clipped piece: for a span of 90 to 110, a fraction of 0.25
      // means distance 95.
      found = std::pair{span->first + callback.m_closestHitFraction * (span->second - span->first),
                        bullet::FromBt(callback.m_hitNormalWorld)};
    }
  }
  // The box and sphere formulas know no limit, so it is applied here; a hit at exactly maxDistance
  // counts.
  if (!found || found->first > maxDistance) {
    return std::nullopt;
  }
  RaycastHit hit;
  hit.distance = found->first;
  hit.point = ray.GetPoint(hit.distance);
  hit.normal = found->second.Normalized();
  hit.collider = this;
  return hit;
}

void BoxCollider::set_center(const Vector3& center) {
  center_ = center;
  ShapeChanged();
}

void BoxCollider::set_size(const Vector3& size) {
  // Zero is accepted, and a refused size leaves the old one in place.
  if (size.x < 0 || size.y < 0 || size.z < 0) {
    throw std::invalid_argument("a box collider's size cannot be negative");
  }
  size_ = size;
  ShapeChanged();
}

void SphereCollider::set_center(const Vector3& center) {
  center_ = center;
  ShapeChanged();
}

void SphereCollider::set_radius(float radius) {
  if (radius < 0) {
    throw std::invalid_argument("a sphere collider's radius cannot be negative");
  }
  radius_ = radius;
  ShapeChanged();
}

void MeshCollider::set_sharedMesh(TriangleMesh mesh) {
  // Checked before the swap, so a bad mesh leaves the current one in use.
  mesh.Validate();
  mesh_ = std::make_shared<const TriangleMesh>(std::move(mesh));
  ShapeChanged();
}

}  // namespace qorvale::platform
