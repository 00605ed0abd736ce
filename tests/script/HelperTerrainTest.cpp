/*
 * Checks how Helper turns a position into a walkable one: it is dropped onto the terrain collider,
 * then moved to the nearest point of the walkable area within a limited distance. The fixture
 * builds a sloping collider and a smaller navigation mesh on the same slope, so expected heights
 * follow from y = x / 10. The terrain object, the cached layer mask and the zone channel are
 * static fields of Helper, which the tests set directly. Failures are read from the return value,
 * the zeroed result and the console.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/GameGlobal.h"
#include "platform/engine/Transform.h"
#include "platform/physics/Colliders.h"
#include "platform/physics/Navigation.h"
#include "script/Helper.h"
#include "support/ShellFixture.h"

namespace qorvale {
namespace {

using platform::Vector3;
using ::testing::ElementsAre;

// A terrain: a 40 x 80 mesh collider sloping up along x (y = x / 10), with the walkable area
// a 20 x 20 square on the same slope and a "Water" area (number 4) beside it.
class HelperTerrainTest : public testing::ShellFixture {
 protected:
  HelperTerrainTest() {
    platform::SceneObject* terrain = engine().CreateObject("CJ");
    auto* collider = terrain->AddComponent<platform::MeshCollider>();
    collider->set_sharedMesh(
        {{{-20, -2, -40}, {20, 2, -40}, {20, 2, 40}, {-20, -2, 40}}, {0, 1, 2, 0, 2, 3}});
    // Handed over directly, so these tests do not depend on a routine that looks the terrain up.
    Helper::tTerrainGeometry_() = terrain;

    platform::NavigationMeshSource area;
    area.triangles = {
        {{-10, -1, -10}, {10, 1, -10}, {10, 1, 10}, {-10, -1, 10}, {30, 3, -10}, {30, 3, 10}},
        {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2}};
    // One number for each triangle: the first two form the walkable square, the last two the water
    // from x = 10 to x = 30.
    area.areas = {0, 0, 4, 4};
    area.areaNames = {{"Water", 4}};
    platform::Navigation::Of(engine()).Add(
        std::make_shared<const platform::NavigationMesh>(std::move(area)));
  }

  void ExpectNear(const Vector3& actual, const Vector3& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-3);
    EXPECT_NEAR(actual.y, expected.y, 1e-3);
    EXPECT_NEAR(actual.z, expected.z, 1e-3);
  }
};

TEST_F(HelperTerrainTest, WalkableLayerIsTheWalkableAreaBitComputedOnce) {
  EXPECT_EQ(Helper::m_navLayer(), 0);
  EXPECT_EQ(Helper::GetWalkableLayer(), 1);
  EXPECT_EQ(Helper::m_navLayer(), 1);
  // A value that the computation would not give, so getting it back proves that the mask is not
  // computed again.
  Helper::m_navLayer() = 1 << 4;
  EXPECT_EQ(Helper::GetWalkableLayer(), 1 << 4) << "the cached mask is used as it stands";
}

TEST_F(HelperTerrainTest, PositionsDropOntoTheTerrainThenToTheNearestWalkablePoint) {
  struct Case {
    const char* name;
    Vector3 position;
    Vector3 expected;
  };
  // Over water, (15, 40, 0) drops to a height of 1.5 and then moves to the square's edge at x =
  // 10, where the height is 1. The last case lands 19.9 - 10 = 9.9 from the edge and still
  // succeeds, while the next test fails at 10.1, so the search limit lies between the two.
  const std::vector<Case> cases{
      {"high above the walkable square", {5, 300, 5}, {5, 0.5f, 5}},
      {"below the terrain", {-5, -50, 0}, {-5, -0.5f, 0}},
      {"over water", {15, 40, 0}, {10, 1, 0}},
      {"beside the walkable square", {-15, 7, 0}, {-10, -1, 0}},
      {"dropped 9.9 from the walkable border", {0, 40, 19.9f}, {0, 0, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value that no case expects, so a result left unwritten would show.
    Vector3 result{9, 9, 9};
    EXPECT_TRUE(Helper::GetAdjustPosition(c.position, result, 0));
    ExpectNear(result, c.expected);
  }
  EXPECT_TRUE(console.empty());
}

TEST_F(HelperTerrainTest, FarFromTheWalkableAreaFailsWithZeroAndLogsThePointSearchedFrom) {
  Vector3 result{9, 9, 9};
  // Dropped onto the terrain at (0, 0, 20.1): 10.1 from the walkable border.
  EXPECT_FALSE(Helper::GetAdjustPosition({0, 40, 20.1f}, result, 100));
  EXPECT_EQ(result, Vector3::zero());
  // The logged height is 0.0, not 40.0, so the point is the one on the terrain.
  EXPECT_THAT(console, ElementsAre("error: AdjustPosition failed (0.0, 0.0, 20.1)"));
  console.clear();
  // Past the terrain's edge the ray meets nothing: the position itself is searched from.
  result = {9, 9, 9};
  EXPECT_FALSE(Helper::GetAdjustPosition({20.5f, 40, 0}, result, 100));
  EXPECT_EQ(result, Vector3::zero());
  // Here the height stays 40.0, as nothing was hit and the position was not dropped.
  EXPECT_THAT(console, ElementsAre("error: AdjustPosition failed (20.5, 40.0, 0.0)"));
}

TEST_F(HelperTerrainTest, WithoutTerrainItWarnsUngatedAndGivesZero) {
  Helper::tTerrainGeometry_() = nullptr;
  GameGlobal::set_needMix(true);
  Helper::ZoneChannel() = 1;  // closes the gate; the warning goes straight to the engine log
  Vector3 result{1, 2, 3};
  EXPECT_FALSE(Helper::GetAdjustPosition({5, 0, 5}, result, 10));
  EXPECT_EQ(result, Vector3::zero());
  EXPECT_THAT(console, ElementsAre("warning: Helper.GetAdjustPosition no TerrainGeometry"));
}

}  // namespace
}  // namespace qorvale
