#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/LayerMask.h"
#include "platform/engine/Math.h"

namespace qorvale::platform {

class Collider;

// Whether a query sees trigger colliders; UseGlobal follows Physics::queriesHitTriggers.
enum class QueryTriggerInteraction { UseGlobal = 0, Ignore = 1, Collide = 2 };

struct RaycastHit {
  Vector3 point;
  Vector3 normal;  // unit length, facing the ray's origin
  float distance = 0;
  Collider* collider = nullptr;  // valid until that collider is destroyed
};

// The colliders of one engine and the ray casts against them (Bullet's collision world with
// its dynamic AABB tree as the broad phase). A collider is in the world while it is enabled
// and its object active; destroying it takes it out. Queries first bring the world up to
// date with the transforms, which costs one pass over the colliders only when some
// transform changed since the last query. Main thread only.
class Physics {
 public:
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();

  explicit Physics(Engine& engine);
  Physics(const Physics&) = delete;
  Physics& operator=(const Physics&) = delete;
  ~Physics();

  static Physics& Of(Engine& engine) { return engine.Extension<Physics>(); }

  bool queriesHitTriggers = true;

  // The nearest collider the ray meets within maxDistance whose object's layer is in
  // layerMask. A ray that starts inside a box or sphere does not hit it.
  std::optional<RaycastHit> Raycast(
      const Ray& ray, float maxDistance = kInfinity,
      std::int32_t layerMask = LayerMask::kDefaultRaycastLayers,
      QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  // Every collider the ray meets, once each at its nearest point, nearest first.
  std::vector<RaycastHit> RaycastAll(
      const Ray& ray, float maxDistance = kInfinity,
      std::int32_t layerMask = LayerMask::kDefaultRaycastLayers,
      QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);

  // Brings every collider's pose, scale and shape up to date; queries call it themselves.
  void SyncTransforms();
  std::size_t colliderCount() const { return colliders_.size(); }

 private:
  friend class Collider;
  friend class RayVisitor;
  struct World;

  void Add(Collider* collider);
  void Remove(Collider* collider);
  void MarkDirty() { dirty_ = true; }
  bool HitsTriggers(QueryTriggerInteraction triggers) const;
  // Every collider the ray meets, in no order.
  std::vector<RaycastHit> Cast(const Ray& ray, float maxDistance, std::int32_t layerMask,
                               QueryTriggerInteraction triggers);

  Engine& engine_;
  std::unique_ptr<World> world_;
  std::vector<Collider*> colliders_;
  std::uint64_t syncedVersion_ = 0;
  bool dirty_ = true;
};

}  // namespace qorvale::platform
