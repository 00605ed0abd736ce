// Helper's terrain and walkable-area routines.
#include "platform/fx/Renderers.h"
#include "platform/physics/Colliders.h"
#include "platform/physics/Navigation.h"
#include "platform/runtime/Runtime.h"
#include "script/Helper.h"

namespace qorvale {

namespace {

// Height above the asked position from which the ray starts; ground higher than that is not found.
constexpr float kRayHeight = 1000.0f;
constexpr float kWalkableSearchRadius = 10.0f;

platform::Engine& CurrentEngine() {
  return Runtime::Current().engine();
}

}  // namespace

void Helper::InitTerrain() {
  ForEachRenderer(CurrentEngine().Find("CJ"),
                  [](platform::Renderer& renderer) { renderer.set_sortingLayerName("Terrain"); });
}

std::int32_t Helper::GetWalkableLayer() {
  // Zero means the mask has not been looked up yet. The stored value is a one-bit mask, not the
  // area number: area 0 is stored as 1 and area 3 as 8.
  if (m_navLayer() == 0) {
    const int area = platform::Navigation::Of(CurrentEngine()).GetAreaFromName("Walkable");
    m_navLayer() = static_cast<std::int32_t>(std::uint32_t{1} << area);
  }
  return m_navLayer();
}

// `result` is written on every return, with zero on failure, so check the return value before
// using it. The distance argument is ignored: the search radius is the constant above.
bool Helper::GetAdjustPosition(const platform::Vector3& curPos, platform::Vector3& result,
                               float /*maxDistance*/) {
  platform::SceneObject* terrain = tTerrainGeometry_().Get();
  if (terrain == nullptr) {
    CurrentEngine().console().LogWarning("Helper.GetAdjustPosition no TerrainGeometry");
    result = platform::Vector3::zero();
    return false;
  }
  platform::Vector3 point = curPos;
  // A terrain without a mesh collider has nothing to drop onto: the position stays.
  if (auto* collider = terrain->GetComponent<platform::MeshCollider>()) {
    // Starting above lets a position below the surface find it too: y 5 casts from 1005. When the
    // ray misses, the original position goes on to the walkable search.
    const platform::Ray down({curPos.x, curPos.y + kRayHeight, curPos.z}, {0, -1, 0});
    if (const auto hit = collider->Raycast(down)) {
      point = hit->point;
    }
  }
  // The ground point may not be walkable, so the answer is a walkable position found within 10
  // units of it.
  const auto walkable = platform::Navigation::Of(CurrentEngine())
                            .SamplePosition(point, GetWalkableLayer(), kWalkableSearchRadius);
  if (walkable) {
    result = walkable->position;
    return true;
  }
  // Logs the point after the drop, which can differ in height from the position passed in.
  LogError("AdjustPosition failed " + platform::ToString(point));
  result = platform::Vector3::zero();
  return false;
}

}  // namespace qorvale
