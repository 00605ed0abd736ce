/*
 * Answers ray queries in two stages: Bullet's broad phase proposes colliders whose boxes the ray
 * may cross, then each candidate tests the ray against its own shape. Raycast and RaycastAll both
 * go through Cast, which syncs the world, clips the ray to the bounds of all colliders and walks
 * the tree; they differ only in what they do with the unordered hits. A dirty flag and the
 * engine's transform version decide whether the sync has work to do.
 */
#include "platform/physics/Physics.h"

#include <algorithm>
#include <cmath>

#include "platform/physics/Bullet.h"
#include "platform/physics/Colliders.h"
#include "platform/physics/Internal.h"

namespace qorvale::platform {

namespace bullet {

// Narrows the stretch from 0 to maxDistance axis by axis to the part inside the box, as distances
// in units of the ray's direction. With origin x -5, direction x 1 and a box from 0 to 2, the x
// axis leaves 4.99 to 7.01.
std::optional<std::pair<float, float>> Clip(const Ray& ray, float maxDistance, const btVector3& min,
                                            const btVector3& max) {
  // Written as a negated comparison so that a NaN distance is refused too. A zero direction would
  // never narrow an infinite maxDistance.
  if (!(maxDistance > 0) || ray.direction == Vector3::zero()) {
    return std::nullopt;
  }
  // Gives flat bounds some thickness: a ray straight down on a floor at y 0 keeps a stretch 0.02
  // long instead of a single point, which would have no direction for RayVisitor to normalize.
  constexpr float kGrowth = 0.01f;
  float t0 = 0;
  float t1 = maxDistance;
  for (int axis = 0; axis < 3; ++axis) {
    const float origin = (&ray.origin.x)[axis];
    const float direction = (&ray.direction.x)[axis];
    const float low = min[axis] - kGrowth;
    const float high = max[axis] + kGrowth;
    // A ray parallel to this pair of faces is either between them all the way or never. Dividing
    // would give 0 / 0 for an origin exactly on a face.
    if (direction == 0) {
      if (origin < low || origin > high) {
        return std::nullopt;
      }
      continue;
    }
    float enter = (low - origin) / direction;
    float leave = (high - origin) / direction;
    // A negative direction meets the high face first: from 5 heading -1 towards 0 to 2, the values
    // come out as 5.01 and 2.99 and must change places.
    if (enter > leave) {
      std::swap(enter, leave);
    }
    t0 = std::max(t0, enter);
    t1 = std::min(t1, leave);
    // Also catches a box behind the origin, whose leave is negative while t0 starts at 0.
    if (t0 > t1) {
      return std::nullopt;
    }
  }
  return std::pair{t0, t1};
}

}  // namespace bullet

// Walks the broad phase's tree along the ray and meets each candidate that passes the layer
// and trigger filter with its own shape.
class RayVisitor : public btBroadphaseRayCallback {
 public:
  RayVisitor(const Ray& ray, float maxDistance, const btVector3& from, const btVector3& to,
             std::int32_t layerMask, bool hitTriggers)
      : ray_(ray), maxDistance_(maxDistance), layerMask_(layerMask), hitTriggers_(hitTriggers) {
    // Bullet's tree walk reads the inverse direction, its signs and the segment length from these
    // base class fields, so they must be filled before rayTest.
    const btVector3 direction = (to - from).normalized();
    for (int axis = 0; axis < 3; ++axis) {
      m_rayDirectionInverse[axis] =
          direction[axis] == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / direction[axis];
      m_signs[axis] = m_rayDirectionInverse[axis] < 0;
    }
    m_lambda_max = direction.dot(to - from);
  }

  // Collects every candidate that passes and never shortens the ray after a hit, because
  // RaycastAll needs the farther colliders as well.
  bool process(const btBroadphaseProxy* proxy) override {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    auto* collider = static_cast<Collider*>(object->getUserPointer());
    // Layer 5 gives bit 32. Unsigned arithmetic keeps layer 31 clear of the sign bit.
    const auto layerBit = std::uint32_t{1} << collider->gameObject()->layer();
    if ((static_cast<std::uint32_t>(layerMask_) & layerBit) == 0 ||
        (!hitTriggers_ && collider->isTrigger())) {
      return true;
    }
    // Uses the caller's whole ray rather than the clipped segment, so clipping has no effect on
    // the distances measured.
    if (auto hit = Meet(*collider, ray_, maxDistance_)) {
      hits.push_back(*hit);
    }
    return true;
  }

  std::vector<RaycastHit> hits;

 private:
  static std::optional<RaycastHit> Meet(Collider& collider, const Ray& ray, float maxDistance);

  Ray ray_;
  float maxDistance_;
  std::int32_t layerMask_;
  bool hitTriggers_;
};

Physics::Physics(Engine& engine) : engine_(engine), world_(std::make_unique<World>()) {}

Physics::~Physics() {
  // Colliders outliving the engine's objects would be a bug of ours; let go of them cleanly.
  for (Collider* collider : colliders_) {
    collider->physics_ = nullptr;
  }
}

// The stored index lets Remove find the collider without a search. The dirty mark makes the next
// query sync even if no transform has changed.
void Physics::Add(Collider* collider) {
  collider->physics_ = this;
  collider->index_ = colliders_.size();
  colliders_.push_back(collider);
  dirty_ = true;
}

// Fills the gap with the last collider, so removal takes constant time but changes the order:
// taking A from A, B, C leaves C, B, with C's index now 0. The collider must be in this list,
// since its index is used unchecked.
void Physics::Remove(Collider* collider) {
  auto& object = collider->body_->object;
  // Without a broadphase handle the object is not in Bullet's world, and there is nothing to take
  // out.
  if (object.getBroadphaseHandle() != nullptr) {
    world_->world.removeCollisionObject(&object);
  }
  Collider* last = colliders_.back();
  colliders_[collider->index_] = last;
  last->index_ = collider->index_;
  colliders_.pop_back();
  collider->physics_ = nullptr;
  dirty_ = true;
}

bool Physics::HitsTriggers(QueryTriggerInteraction triggers) const {
  return triggers == QueryTriggerInteraction::UseGlobal
             ? queriesHitTriggers
             : triggers == QueryTriggerInteraction::Collide;
}

// The bounds are rebuilt from nothing on each pass, so they shrink again when colliders leave or
// move inwards.
void Physics::SyncTransforms() {
  if (!dirty_ && syncedVersion_ == engine_.transformVersion()) {
    return;
  }
  World& w = *world_;
  w.empty = true;
  for (Collider* collider : colliders_) {
    collider->Sync();
    const auto& object = collider->body_->object;
    // Tested after Sync, so a collider that is still outside Bullet's world does not widen the
    // bounds.
    if (object.getBroadphaseHandle() == nullptr) {
      continue;
    }
    btVector3 min;
    btVector3 max;
    object.getCollisionShape()->getAabb(object.getWorldTransform(), min, max);
    if (w.empty) {
      w.boundsMin = min;
      w.boundsMax = max;
      w.empty = false;
    } else {
      w.boundsMin.setMin(min);
      w.boundsMax.setMax(max);
    }
  }
  // Recorded only once the loop is through; if a Sync throws, the next query repeats the pass.
  syncedVersion_ = engine_.transformVersion();
  dirty_ = false;
}

std::vector<RaycastHit> Physics::Cast(const Ray& ray, float maxDistance, std::int32_t layerMask,
                                      QueryTriggerInteraction triggers) {
  SyncTransforms();
  // With no collider in the world the bounds hold nothing usable, so they must not reach Clip.
  if (world_->empty) {
    return {};
  }
  const auto span = bullet::Clip(ray, maxDistance, world_->boundsMin, world_->boundsMax);
  if (!span) {
    return {};
  }
  // Clipping is what turns an infinite maxDistance into the finite end points that the tree walk
  // needs.
  const btVector3 from = bullet::ToBt(ray.GetPoint(span->first));
  const btVector3 to = bullet::ToBt(ray.GetPoint(span->second));
  RayVisitor visitor(ray, maxDistance, from, to, layerMask, HitsTriggers(triggers));
  world_->broadphase.rayTest(from, to, visitor);
  // A member is not moved implicitly on return, so without std::move the hits would be copied.
  return std::move(visitor.hits);
}

std::optional<RaycastHit> Physics::Raycast(const Ray& ray, float maxDistance,
                                           std::int32_t layerMask,
                                           QueryTriggerInteraction triggers) {
  const auto hits = Cast(ray, maxDistance, layerMask, triggers);
  // On an empty list min_element returns end, which becomes nullopt below.
  const auto nearest = std::min_element(
      hits.begin(), hits.end(),
      [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
  return nearest != hits.end() ? std::optional(*nearest) : std::nullopt;
}

std::vector<RaycastHit> Physics::RaycastAll(const Ray& ray, float maxDistance,
                                            std::int32_t layerMask,
                                            QueryTriggerInteraction triggers) {
  auto hits = Cast(ray, maxDistance, layerMask, triggers);
  std::sort(hits.begin(), hits.end(),
            [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
  return hits;
}

std::optional<RaycastHit> RayVisitor::Meet(Collider& collider, const Ray& ray, float maxDistance) {
  return collider.Intersect(ray, maxDistance);
}

}  // namespace qorvale::platform
