#pragma once

// What the physics world and each collider keep of Bullet. Private to this folder.

#include <memory>

#include "platform/physics/Bullet.h"
#include "platform/physics/Colliders.h"
#include "platform/physics/Physics.h"

namespace qorvale::platform {

struct Collider::Body {
  btCollisionObject object;
  // A mesh's tree is built once per mesh; scales wrap it.
  std::shared_ptr<const TriangleMesh> builtMesh;
  std::unique_ptr<btTriangleMesh> triangles;
  std::unique_ptr<btBvhTriangleMeshShape> tree;
  std::unique_ptr<btCollisionShape> shape;
  Vector3 builtScale{-1, -1, -1};
  bool shapeDirty = true;
};

struct Physics::World {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &configuration};
  btVector3 boundsMin{0, 0, 0};
  btVector3 boundsMax{0, 0, 0};
  bool empty = true;
};

}  // namespace qorvale::platform
