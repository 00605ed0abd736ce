/*
 * Checks nearest-point queries on navigation meshes, first on a NavigationMesh alone and then
 * through the Navigation that belongs to an Engine. TwoAreas supplies the small source that
 * several tests query or alter, and Bytes turns JSON text into the view the parsers take. Meshes
 * reach Navigation by being added directly, by a template's component or from a bundle, and
 * SamplePosition then picks the nearest point among those present.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/assets/AssetBundle.h"
#include "platform/assets/BundleWriter.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/physics/Navigation.h"
#include "platform/physics/Register.h"
#include "platform/registry/ComponentRegistry.h"

namespace qorvale::platform {
namespace {

// The span points into the string and copies nothing, so the string must live until the call that
// reads it has returned.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Two squares side by side on y = 0: x from 0 to 10 is area 0, x from 10 to 20 is area 3.
NavigationMeshSource TwoAreas() {
  NavigationMeshSource source;
  source.triangles.vertices = {{0, 0, 0},  {10, 0, 0}, {10, 0, 10},
                               {0, 0, 10}, {20, 0, 0}, {20, 0, 10}};
  // Three indices make a triangle: two for the left square, then two for the right. Vertices 1 and
  // 2, at x = 10, are shared, so the squares meet without a gap.
  source.triangles.indices = {0, 1, 2, 0, 2, 3, 1, 4, 5, 1, 5, 2};
  source.areas = {0, 0, 3, 3};
  source.areaNames = {{"Road", 3}};
  return source;
}

// Distance is measured in three dimensions and the limit itself still counts. Off a corner both
// axes add up: (-7, -7) is sqrt(98), about 9.9, away and found, while (-7.15, -7.15) is about
// 10.11 away and missed.
TEST(NavigationMeshTest, NearestPointWithinTheDistanceInsideAtAndBeyondTheEdge) {
  const NavigationMesh mesh(TwoAreas());
  constexpr std::int32_t kAll = Navigation::kAllAreas;
  struct Case {
    const char* name;
    Vector3 point;
    float maxDistance;
    std::optional<Vector3> expected;
  };
  const std::vector<Case> cases{
      {"on the surface", {4, 0, 4}, 10, Vector3{4, 0, 4}},
      {"above the surface", {4, 3, 4}, 10, Vector3{4, 3 - 3, 4}},
      {"9.9 beside an edge", {-9.9f, 0, 5}, 10, Vector3{0, 0, 5}},
      {"10.1 beside an edge", {-10.1f, 0, 5}, 10, std::nullopt},
      {"9.9 from a corner, diagonally", {-7, 0, -7}, 10, Vector3{0, 0, 0}},
      {"10.1 from a corner, diagonally", {-7.15f, 0, -7.15f}, 10, std::nullopt},
      {"exactly at the distance", {5, 10, 5}, 10, Vector3{5, 0, 5}},
      {"a negative distance finds nothing", {5, 0, 5}, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hit = mesh.SamplePosition(c.point, kAll, c.maxDistance);
    ASSERT_EQ(hit.has_value(), c.expected.has_value());
    if (hit) {
      EXPECT_NEAR(hit->position.x, c.expected->x, 1e-4);
      EXPECT_NEAR(hit->position.y, c.expected->y, 1e-4);
      EXPECT_NEAR(hit->position.z, c.expected->z, 1e-4);
      const Vector3 d = hit->position - c.point;
      EXPECT_NEAR(hit->distance, d.Magnitude(), 1e-4);
    }
  }
}

// A mask has one bit per area. The point lies on area 3, 5 units from the border at x = 10, so
// with area 0 alone a limit of 10 reaches the border and 4.9 falls short. No triangle has area 5.
TEST(NavigationMeshTest, AreaMasksSkipTrianglesOfOtherAreas) {
  const NavigationMesh mesh(TwoAreas());
  const Vector3 onRoad{15, 0, 5};
  EXPECT_EQ(mesh.SamplePosition(onRoad, 1 << 3, 1)->mask, 1 << 3);
  const auto walkable = mesh.SamplePosition(onRoad, 1 << 0, 10);
  ASSERT_TRUE(walkable);
  EXPECT_NEAR(walkable->position.x, 10, 1e-4) << "the nearest walkable point is the border";
  EXPECT_EQ(walkable->mask, 1);
  EXPECT_FALSE(mesh.SamplePosition(onRoad, 1 << 0, 4.9f));
  EXPECT_FALSE(mesh.SamplePosition(onRoad, 1 << 5, 100));
}

TEST(NavigationMeshTest, ManyTrianglesAnswerLikeAScanOverAllOfThem) {
  // A 40 x 40 grid of bumpy triangles; every query is checked against the plain scan.
  NavigationMeshSource source;
  constexpr int kSide = 40;
  for (int z = 0; z <= kSide; ++z) {
    for (int x = 0; x <= kSide; ++x) {
      source.triangles.vertices.push_back({static_cast<float>(x),
                                           static_cast<float>((x * 7 + z * 3) % 5) * 0.3f,
                                           static_cast<float>(z)});
    }
  }
  for (int z = 0; z < kSide; ++z) {
    for (int x = 0; x < kSide; ++x) {
      // A row holds kSide + 1 = 41 vertices, so i + kSide + 1 is one row on and i + kSide + 2 is
      // diagonally opposite i.
      const int i = z * (kSide + 1) + x;
      source.triangles.indices.insert(source.triangles.indices.end(),
                                      {i, i + 1, i + kSide + 2, i, i + kSide + 2, i + kSide + 1});
    }
  }
  const NavigationMesh grid(source);
  const auto& v = source.triangles.vertices;
  const auto& idx = source.triangles.indices;
  for (int q = 0; q < 50; ++q) {
    // 37 and 13 share no factor with 50, so x and z each run through the whole values from -5 to
    // 44, some beyond the grid's edge.
    const Vector3 point{static_cast<float>(q * 37 % 50) - 5, static_cast<float>(q % 7) - 2,
                        static_cast<float>(q * 13 % 50) - 5};
    float best = 1e30f;
    for (std::size_t t = 0; t < idx.size(); t += 3) {
      NavigationMeshSource single;
      single.triangles = {
          {v[static_cast<std::size_t>(idx[t])], v[static_cast<std::size_t>(idx[t + 1])],
           v[static_cast<std::size_t>(idx[t + 2])]},
          {0, 1, 2}};
      // With a single triangle there is nothing to choose between, and the limit of 1e6 is too
      // wide to hide a candidate.
      const NavigationMesh one(single);
      if (const auto hit = one.SamplePosition(point, -1, 1e6f)) {
        best = std::min(best, hit->distance);
      }
    }
    const auto hit = grid.SamplePosition(point, -1, 10);
    // The grid query stops at 10 and the scan does not, so the grid must answer exactly when the
    // scan's best is within 10.
    ASSERT_EQ(hit.has_value(), best <= 10) << q;
    if (hit) {
      EXPECT_NEAR(hit->distance, best, 1e-4) << q;
    }
  }
}

TEST(NavigationMeshTest, BadSourcesAreRefused) {
  // Each change starts from a fresh valid source. In order: three areas for four triangles, an
  // area past the 32 mask bits, a negative named area, 13 indices, which do not divide by three,
  // and index 6 where the vertices end at 5.
  const auto refused = [](auto change) {
    NavigationMeshSource source = TwoAreas();
    change(source);
    EXPECT_THROW(NavigationMesh mesh(source), std::invalid_argument);
  };
  refused([](NavigationMeshSource& s) { s.areas.pop_back(); });
  refused([](NavigationMeshSource& s) { s.areas[0] = 32; });
  refused([](NavigationMeshSource& s) { s.areaNames["Deep"] = -1; });
  refused([](NavigationMeshSource& s) { s.triangles.indices.push_back(0); });
  refused([](NavigationMeshSource& s) { s.triangles.indices[0] = 6; });

  const std::vector<std::pair<std::string, std::string>> json{
      {R"([])", "must be an object"},
      {R"({"vertices": [[0, 0, 0]], "indices": [0, 0, 0], "colour": 1})", "unknown key 'colour'"},
      {R"({"vertices": [[0, 0]], "indices": []})", "a vertex of"},
      {R"({"vertices": [], "indices": [-1]})", "whole numbers from 0"},
      {R"({"vertices": [[0, 0, 0]], "indices": [0, 0, 0], "areas": [40]})", "outside 0 to 31"},
      {R"({"vertices": [], "indices": [], "areaNames": {"a": "x"}})", "whole number"},
      {R"({"vertices": [], "indices": [)", "not valid JSON"},
  };
  for (const auto& [text, message] : json) {
    SCOPED_TRACE(text);
    try {
      // Bad text is reported as AssetError, unlike the constructor's std::invalid_argument;
      // another exception type would escape the catch and fail the test.
      NavigationMeshSource::Parse(Bytes(text), "mesh 'm'");
      ADD_FAILURE() << "no error";
    } catch (const AssetError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

class NavigationTest : public ::testing::Test {
 protected:
  Engine engine{std::make_unique<ManualClock>()};
  // Initialised from engine, so it must stay declared after it.
  Navigation& navigation = Navigation::Of(engine);
};

TEST_F(NavigationTest, MeshesAddAreaNamesAndTheNearestOverAllMeshesWins) {
  EXPECT_EQ(navigation.GetAreaFromName("Walkable"), 0);
  EXPECT_EQ(navigation.GetAreaFromName("Jump"), 2);
  EXPECT_EQ(navigation.GetAreaFromName("Road"), -1);
  EXPECT_FALSE(navigation.SamplePosition({0, 0, 0}, -1, 100));

  const auto first = navigation.Add(std::make_shared<const NavigationMesh>(TwoAreas()));
  EXPECT_EQ(navigation.GetAreaFromName("Road"), 3);
  NavigationMeshSource higher = TwoAreas();
  for (Vector3& vertex : higher.triangles.vertices) {
    vertex.y = 4;
  }
  navigation.Add(std::make_shared<const NavigationMesh>(higher));
  // At y = 3 the upper mesh is 1 away and the lower one 3; at y = 1 it is the other way round,
  // until the lower mesh is removed.
  EXPECT_NEAR(navigation.SamplePosition({5, 3, 5}, -1, 10)->position.y, 4, 1e-4);
  EXPECT_NEAR(navigation.SamplePosition({5, 1, 5}, -1, 10)->position.y, 0, 1e-4);
  navigation.Remove(first);
  EXPECT_NEAR(navigation.SamplePosition({5, 1, 5}, -1, 10)->position.y, 4, 1e-4);

  NavigationMeshSource clash = TwoAreas();
  // Walkable already stands for area 0, so giving the name to area 4 is refused.
  clash.areaNames = {{"Walkable", 4}};
  EXPECT_THROW(navigation.Add(std::make_shared<const NavigationMesh>(clash)),
               std::invalid_argument);
}

TEST_F(NavigationTest, AreasComeFromTemplatesPlacedByTheirObjectAndFromBundles) {
  ComponentRegistry registry;
  physics::Register(registry);
  const auto tpl = ObjectTemplate::Parse("area.tpl", Bytes(R"({"name": "area",
      "position": [100, 0, 0], "components": [{"type": "NavigationArea", "fields": {"mesh": {
        "vertices": [[0, 0, 0], [1, 0, 0], [0, 0, 1]], "indices": [0, 1, 2],
        "areaNames": {"Bridge": 5}, "areas": [5]}}}]})"));
  SceneObject* area = tpl->Instantiate(engine, registry);
  EXPECT_EQ(navigation.GetAreaFromName("Bridge"), 5);
  // The object's position shifts the mesh, so local (0.2, 0, 0.2), inside the triangle, is found
  // at x = 100.2.
  const auto hit = navigation.SamplePosition({100.2f, 1, 0.2f}, 1 << 5, 2);
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->position.x, 100.2f, 1e-4);
  area->SetActive(false);
  EXPECT_FALSE(navigation.SamplePosition({100.2f, 1, 0.2f}, -1, 2));
  area->SetActive(true);
  EXPECT_TRUE(navigation.SamplePosition({100.2f, 1, 0.2f}, -1, 2));

  BundleWriter writer;
  writer.Add("nav/level1.json", AssetType::Text,
             R"({"vertices": [[0, 5, 0], [1, 5, 0], [0, 5, 1]], "indices": [0, 1, 2]})");
  writer.Add("nav/broken.json", AssetType::Text, R"({"vertices": 3})");
  const auto bundle = AssetLoader::Create(engine, registry)->LoadFromMemory(writer.Finish(), "b");
  navigation.Add(Navigation::Load(*bundle, "nav/level1.json"));
  // The bundle's mesh lists no areas, and its triangle answers to mask 1, which is area 0.
  EXPECT_NEAR(navigation.SamplePosition({0.2f, 6, 0.2f}, 1, 2)->position.y, 5, 1e-4);
  EXPECT_THROW(Navigation::Load(*bundle, "nav/missing.json"), AssetError);
  EXPECT_THROW(Navigation::Load(*bundle, "nav/broken.json"), AssetError);
}

}  // namespace
}  // namespace qorvale::platform
