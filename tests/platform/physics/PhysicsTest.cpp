/*
 * Checks ray queries against box, sphere and mesh colliders, the rays a camera makes from screen
 * points, and colliders built from JSON templates. The tests place colliders on objects of an
 * Engine and cast through the Physics obtained for that engine, comparing collider, distance and
 * normal with values worked out by hand. PhysicsTemplateTest adds a component registry to the same
 * fixture, so its objects meet the same kind of queries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/assets/ObjectTemplate.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/physics/Colliders.h"
#include "platform/physics/Physics.h"
#include "platform/physics/Register.h"
#include "platform/registry/ComponentRegistry.h"

namespace qorvale::platform {
namespace {

void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-3f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A unit quad in the x-z plane at y = 0, from -1 to 1.
TriangleMesh Quad() {
  // The two triangles share the diagonal from (-1, -1) to (1, 1), which runs through the origin,
  // so a ray through the middle touches both.
  return {{{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}}, {0, 1, 2, 0, 2, 3}};
}

class PhysicsTest : public ::testing::Test {
 protected:
  template <class T>
  T* Make(const std::string& name, const Vector3& position = {}) {
    SceneObject* object = engine.CreateObject(name);
    object->transform()->set_position(position);
    return object->AddComponent<T>();
  }
  std::optional<RaycastHit> Cast(const Ray& ray, float maxDistance = Physics::kInfinity,
                                 std::int32_t mask = LayerMask::kDefaultRaycastLayers) {
    return physics.Raycast(ray, maxDistance, mask);
  }

  Engine engine{std::make_unique<ManualClock>()};
  // Bound to engine on construction, so engine has to stay declared first.
  Physics& physics = Physics::Of(engine);
};

struct ShapeCase {
  const char* name;
  std::function<Collider*(Engine&)> make;
  Ray ray;
  float distance;
  Vector3 normal;
};

TEST_F(PhysicsTest, RaysMeetEachShapeThroughItsRotationScaleAndCentre) {
  const std::vector<ShapeCase> cases{
      {"box scaled along x",
       [](Engine& e) {
         // The default box is one unit wide, so scale 3 puts its near face at x = -1.5, 8.5 from
         // the ray's start.
         auto* box = e.CreateObject("box")->AddComponent<BoxCollider>();
         box->transform()->set_localScale({3, 1, 1});
         return box;
       },
       Ray({-10, 0, 0}, {1, 0, 0}),
       8.5f,
       {-1, 0, 0}},
      {"box turned 45 degrees about y",
       [](Engine& e) {
         // Turned by 45 degrees, the box has an edge at x = -sqrt(2). The ray runs at z = 0.5,
         // where the slanted face lies 0.5 further on, giving 10 - sqrt(2) + 0.5.
         auto* box = e.CreateObject("box")->AddComponent<BoxCollider>();
         box->set_size({2, 2, 2});
         box->transform()->set_localRotation(Quaternion::AngleAxis(45, {0, 1, 0}));
         return box;
       },
       Ray({-10, 0, 0.5f}, {1, 0, 0}),
       10.5f - std::sqrt(2.0f),
       {-0.7071f, 0, 0.7071f}},
      {"box centre moved and turned with its object",
       [](Engine& e) {
         // The turn carries the centre from (0, 0, 2) to (2, 0, 0), so the face towards the ray is
         // at x = 2.5 and 10 - 2.5 = 7.5.
         auto* box = e.CreateObject("box")->AddComponent<BoxCollider>();
         box->set_center({0, 0, 2});
         box->transform()->set_localRotation(Quaternion::AngleAxis(90, {0, 1, 0}));
         return box;
       },
       Ray({10, 0, 0}, {-1, 0, 0}),
       7.5f,
       {1, 0, 0}},
      {"sphere scaled by its largest axis",
       [](Engine& e) {
         // A sphere stays round under uneven scale: the largest factor makes the radius 4, so the
         // surface is 10 - 4 = 6 away, though the scale along the ray is 2.
         auto* sphere = e.CreateObject("sphere")->AddComponent<SphereCollider>();
         sphere->set_radius(1);
         sphere->transform()->set_localScale({1, 4, 2});
         return sphere;
       },
       Ray({0, 0, -10}, {0, 0, 1}),
       6,
       {0, 0, -1}},
      {"sphere under a moved parent",
       [](Engine& e) {
         // Parent 5 plus centre 1 puts the middle at y = 6, and the default radius of 0.5 puts the
         // top at 6.5; 20 - 6.5 = 13.5.
         Transform* parent = e.CreateObject("parent")->transform();
         parent->set_localPosition({0, 5, 0});
         auto* sphere = e.CreateObject("sphere", parent)->AddComponent<SphereCollider>();
         sphere->set_center({0, 1, 0});
         return sphere;
       },
       Ray({0, 20, 0}, {0, -1, 0}),
       13.5f,
       {0, 1, 0}},
      {"mesh from above, scaled",
       [](Engine& e) {
         auto* mesh = e.CreateObject("mesh")->AddComponent<MeshCollider>();
         mesh->set_sharedMesh(Quad());
         mesh->transform()->set_localScale({5, 1, 5});
         mesh->transform()->set_localPosition({0, -2, 0});
         return mesh;
       },
       Ray({4, 10, 4}, {0, -1, 0}),
       12,
       {0, 1, 0}},
      {"mesh from below meets its back",
       [](Engine& e) {
         // Both sides of a triangle can be hit, and the normal turns to face the ray's start.
         auto* mesh = e.CreateObject("mesh")->AddComponent<MeshCollider>();
         mesh->set_sharedMesh(Quad());
         return mesh;
       },
       Ray({0.5f, -3, 0.5f}, {0, 1, 0}),
       3,
       {0, -1, 0}},
      {"mesh stood up by a rotation",
       [](Engine& e) {
         // A quarter turn about x stands the quad up in the plane z = 0, across the ray.
         auto* mesh = e.CreateObject("mesh")->AddComponent<MeshCollider>();
         mesh->set_sharedMesh(Quad());
         mesh->transform()->set_localRotation(Quaternion::AngleAxis(90, {1, 0, 0}));
         return mesh;
       },
       Ray({0, 0, -6}, {0, 0, 1}),
       6,
       {0, 0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine for each case keeps earlier shapes out of the ray's way.
    Engine caseEngine{std::make_unique<ManualClock>()};
    Collider* collider = c.make(caseEngine);
    const auto hit = Physics::Of(caseEngine).Raycast(c.ray);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->collider, collider);
    EXPECT_NEAR(hit->distance, c.distance, 1e-3);
    ExpectNear(hit->point, c.ray.GetPoint(c.distance));
    ExpectNear(hit->normal, c.normal);
    // The collider's own cast agrees with the world's.
    const auto own = collider->Raycast(c.ray);
    ASSERT_TRUE(own.has_value());
    EXPECT_NEAR(own->distance, c.distance, 1e-3);
    // A shorter ray stops before the surface.
    EXPECT_FALSE(Physics::Of(caseEngine).Raycast(c.ray, c.distance - 0.01f).has_value());
  }
}

TEST_F(PhysicsTest, NearestOfSeveralWinsAndRaycastAllListsEachOnceNearestFirst) {
  // Created out of order, so a sorted result cannot come from the order of creation. The surfaces
  // lie at 29.5, 9.5 and 20.
  auto* far = Make<BoxCollider>("far", {0, 0, 30});
  auto* near = Make<SphereCollider>("near", {0, 0, 10});
  auto* ground = Make<MeshCollider>("wall", {0, 0, 20});
  // The ray meets the quad on the diagonal its two triangles share, yet the wall must be listed
  // once.
  ground->set_sharedMesh(Quad());
  ground->transform()->set_localRotation(Quaternion::AngleAxis(90, {1, 0, 0}));
  const Ray ray({0, 0, 0}, {0, 0, 1});
  const auto hit = Cast(ray);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider, near);
  EXPECT_NEAR(hit->distance, 9.5f, 1e-3);

  const auto all = physics.RaycastAll(ray);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].collider, near);
  EXPECT_EQ(all[1].collider, ground);
  EXPECT_EQ(all[2].collider, far);
  EXPECT_NEAR(all[2].distance, 29.5f, 1e-3);
  EXPECT_EQ(physics.RaycastAll(ray, 15).size(), 1u);
}

TEST_F(PhysicsTest, LayerMasksSelectObjectsByTheirLayerAtQueryTime) {
  auto* front = Make<BoxCollider>("front", {0, 0, 5});
  auto* back = Make<BoxCollider>("back", {0, 0, 10});
  const Ray ray({0, 0, 0}, {0, 0, 1});
  // The layer changes after the collider exists, and the next query has to go by the new one.
  front->gameObject()->set_layer(LayerMask::kIgnoreRaycastLayer);
  EXPECT_EQ(Cast(ray)->collider, back) << "the default mask skips Ignore Raycast";
  EXPECT_EQ(Cast(ray, Physics::kInfinity, LayerMask::kAllLayers)->collider, front);

  front->gameObject()->set_layer(31);
  back->gameObject()->set_layer(8);
  EXPECT_EQ(Cast(ray, Physics::kInfinity, 1 << 8)->collider, back);
  // Layer 31 is the sign bit of the mask, so the shift is done unsigned and then cast.
  EXPECT_EQ(Cast(ray, Physics::kInfinity, static_cast<std::int32_t>(1u << 31))->collider, front);
  EXPECT_FALSE(Cast(ray, Physics::kInfinity, LayerMask::GetMask({"Default", "UI"})));
  EXPECT_THROW(front->gameObject()->set_layer(32), std::out_of_range);
  EXPECT_THROW(front->gameObject()->set_layer(-1), std::out_of_range);
}

TEST_F(PhysicsTest, TriggersAreHitAsTheQueryOrTheWorldSays) {
  auto* trigger = Make<BoxCollider>("trigger", {0, 0, 5});
  auto* solid = Make<BoxCollider>("solid", {0, 0, 10});
  trigger->set_isTrigger(true);
  const Ray ray({0, 0, 0}, {0, 0, 1});
  // The trigger stands nearer, so it is returned whenever triggers count, and the solid box behind
  // it otherwise.
  const auto first = [&](QueryTriggerInteraction triggers) {
    return physics.Raycast(ray, Physics::kInfinity, LayerMask::kAllLayers, triggers)->collider;
  };
  EXPECT_EQ(first(QueryTriggerInteraction::UseGlobal), trigger);
  EXPECT_EQ(first(QueryTriggerInteraction::Ignore), solid);
  // The world's setting decides for UseGlobal; an explicit Collide still meets the trigger.
  physics.queriesHitTriggers = false;
  EXPECT_EQ(first(QueryTriggerInteraction::UseGlobal), solid);
  EXPECT_EQ(first(QueryTriggerInteraction::Collide), trigger);
}

TEST_F(PhysicsTest, OnlyEnabledCollidersOfActiveLiveObjectsAreMet) {
  // hide takes the box out of the world and show undoes it. Where the box is destroyed, show is
  // null and the pointer is not used again.
  struct Case {
    const char* name;
    std::function<void(Engine&, BoxCollider&)> hide;
    std::function<void(Engine&, BoxCollider&)> show;  // null: it stays gone
  };
  const std::vector<Case> cases{
      {"disabled", [](Engine&, BoxCollider& b) { b.set_enabled(false); },
       [](Engine&, BoxCollider& b) { b.set_enabled(true); }},
      {"object deactivated", [](Engine&, BoxCollider& b) { b.gameObject()->SetActive(false); },
       [](Engine&, BoxCollider& b) { b.gameObject()->SetActive(true); }},
      {"parent deactivated",
       [](Engine&, BoxCollider& b) { b.transform()->parent()->gameObject()->SetActive(false); },
       [](Engine&, BoxCollider& b) { b.transform()->parent()->gameObject()->SetActive(true); }},
      {"object destroyed at the end of the frame",
       [](Engine& e, BoxCollider& b) {
         // Destroy takes effect with the frame, so one must run before the query; DestroyImmediate
         // needs none.
         e.Destroy(b.gameObject());
         e.RunFrame();
       },
       nullptr},
      {"collider destroyed at once", [](Engine& e, BoxCollider& b) { e.DestroyImmediate(&b); },
       nullptr},
  };
  const Ray ray({0, 0, 0}, {0, 0, 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine caseEngine{std::make_unique<ManualClock>()};
    Physics& world = Physics::Of(caseEngine);
    Transform* parent = caseEngine.CreateObject("parent")->transform();
    auto* box = caseEngine.CreateObject("box", parent)->AddComponent<BoxCollider>();
    box->transform()->set_position({0, 0, 5});
    // Shows that the box is in the ray's way first, so that the miss below comes from hide.
    ASSERT_TRUE(world.Raycast(ray));
    c.hide(caseEngine, *box);
    EXPECT_FALSE(world.Raycast(ray));
    EXPECT_EQ(world.colliderCount(), 0u);
    if (c.show) {
      EXPECT_FALSE(box->Raycast(ray));
      c.show(caseEngine, *box);
      EXPECT_TRUE(world.Raycast(ray));
    }
  }
}

TEST_F(PhysicsTest, QueriesSeeMovesAndChangesMadeSinceTheLastQuery) {
  auto* box = Make<BoxCollider>("box", {0, 0, 5});
  const Ray ray({0, 0, 0}, {0, 0, 1});
  ASSERT_NEAR(Cast(ray)->distance, 4.5f, 1e-3);
  box->transform()->set_position({0, 0, 8});
  EXPECT_NEAR(Cast(ray)->distance, 7.5f, 1e-3);
  // The steps build on one another. Scale 4 makes the half-depth 2, so 8 - 2 = 6; size 2 doubles
  // it, so 8 - 4 = 4; the centre offset of 1 is scaled to 4, so 12 - 4 = 8.
  box->transform()->set_localScale({1, 1, 4});
  EXPECT_NEAR(Cast(ray)->distance, 6, 1e-3);
  box->set_size({1, 1, 2});
  EXPECT_NEAR(Cast(ray)->distance, 4, 1e-3);
  box->set_center({0, 0, 1});
  EXPECT_NEAR(Cast(ray)->distance, 8, 1e-3);
  box->transform()->set_position({3, 0, 8});
  EXPECT_FALSE(Cast(ray));
  Transform* parent = engine.CreateObject("parent")->transform();
  // The box stays at x = 3 under the parent, so moving the parent to -3 puts it back on the ray.
  box->transform()->SetParent(parent, false);
  parent->set_position({-3, 0, 0});
  EXPECT_TRUE(Cast(ray)) << "moving the parent moves the collider";
  box->transform()->set_localScale({1, 0, 1});
  EXPECT_FALSE(Cast(ray)) << "no volume, no hit";
  box->transform()->set_localScale({1, 1, 1});
  EXPECT_TRUE(Cast(ray));
  EXPECT_THROW(box->set_size({1, -1, 1}), std::invalid_argument);
}

TEST_F(PhysicsTest, RaysStartingInsideConvexShapesAndEmptyOrBadMeshes) {
  // This box reaches from -2 to 2 and encloses the ray's start, so it is not hit and the sphere
  // behind it is returned.
  Make<BoxCollider>("box")->set_size({4, 4, 4});
  Make<SphereCollider>("sphere", {0, 0, 10});
  const auto hit = Cast(Ray({0, 0, 0}, {0, 0, 1}));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->collider->gameObject()->name(), "sphere");

  auto* mesh = Make<MeshCollider>("mesh", {0, 0, 20});
  // From z = -5 the ray starts outside the box, so box and sphere both count; the empty mesh adds
  // nothing.
  EXPECT_EQ(physics.RaycastAll(Ray({0, 0, -5}, {0, 0, 1})).size(), 2u) << "no triangles yet";
  EXPECT_THROW(mesh->set_sharedMesh({{{0, 0, 0}}, {0, 0}}), std::invalid_argument);
  EXPECT_THROW(mesh->set_sharedMesh({{{0, 0, 0}}, {0, 0, 1}}), std::invalid_argument);
  EXPECT_FALSE(Cast(Ray({0, 0, 5}, {0, 0, 0}))) << "a ray without a direction";
}

TEST(CameraTest, ScreenPointsBecomeRaysFromTheNearPlaneThroughTheView) {
  Engine engine{std::make_unique<ManualClock>()};
  engine.screen().SetResolution(800, 400);
  SceneObject* object = engine.CreateObject("Main Camera");
  auto* camera = object->AddComponent<Camera>();
  // At depth 1 the view reaches 1 up and down and, on a screen twice as wide as high, 2 to each
  // side. So (0, 0), the bottom left, gives (-2, -1, 1); the z of 7 in the last case changes
  // nothing.
  camera->fieldOfView = 90;
  camera->nearClipPlane = 0.5f;
  object->transform()->set_position({1, 2, 3});
  struct Case {
    Vector3 screen;
    Vector3 direction;
  };
  // Vertical half-angle 45 degrees; the screen is twice as wide as high.
  const std::vector<Case> cases{
      {{400, 200, 0}, {0, 0, 1}},
      {{400, 400, 0}, Vector3{0, 1, 1}.Normalized()},
      {{0, 0, 0}, Vector3{-2, -1, 1}.Normalized()},
      {{800, 200, 7}, Vector3{2, 0, 1}.Normalized()},
  };
  for (const auto& c : cases) {
    const Ray ray = camera->ScreenPointToRay(c.screen);
    ExpectNear(ray.direction, c.direction);
    // The origin lies on the near plane, half a unit in front of the camera.
    EXPECT_NEAR(Vector3::Dot(ray.origin - Vector3{1, 2, 3}, {0, 0, 1}), 0.5f, 1e-4);
  }
  object->transform()->set_rotation(Quaternion::AngleAxis(90, {0, 1, 0}));
  ExpectNear(camera->ScreenPointToRay({400, 200, 0}).direction, {1, 0, 0});
  // The turn points the view along x, so the near plane now lies at x = 1 + 0.5.
  ExpectNear(camera->ScreenPointToRay({400, 200, 0}).origin, {1.5f, 2, 3});
}

class PhysicsTemplateTest : public PhysicsTest {
 protected:
  // The registry member is built before the constructor's body runs, so the collider types are
  // known before a test instantiates a template.
  PhysicsTemplateTest() { physics::Register(registry); }
  SceneObject* Instantiate(const std::string& json) {
    const auto tpl = ObjectTemplate::Parse(
        "t.tpl", {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    return tpl->Instantiate(engine, registry);
  }
  ComponentRegistry registry;
};

TEST_F(PhysicsTemplateTest, TemplatesMakeCollidersWithTheirFieldsAndLayer) {
  // The box is centred at z = 10 - 2 = 8 with half-size 1, so it is met at 7; the ball sits at 10
  // + 10 = 20 with radius 2, met at 18. The disabled sphere would be met at 9.5, and the floor
  // lies below the ray.
  Instantiate(R"({"name": "root", "layer": 9, "position": [0, 0, 10], "components": [
      {"type": "BoxCollider", "fields": {"center": [0, 0, -2], "size": [2, 2, 2],
                                         "isTrigger": true}}],
    "children": [
      {"name": "ball", "position": [0, 0, 10], "components": [
        {"type": "SphereCollider", "fields": {"radius": 2}}]},
      {"name": "off", "components": [
        {"type": "SphereCollider", "enabled": false}]},
      {"name": "floor", "position": [0, -1, 0], "components": [
        {"type": "MeshCollider", "fields": {"mesh": {
          "vertices": [[-1, 0, -1], [1, 0, -1], [1, 0, 1]], "indices": [0, 1, 2]}}}]}]})");
  const Ray ray({0, 0, 0}, {0, 0, 1});
  const auto all = physics.RaycastAll(ray, Physics::kInfinity, LayerMask::kAllLayers);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NEAR(all[0].distance, 7, 1e-3);
  EXPECT_TRUE(all[0].collider->isTrigger());
  EXPECT_EQ(all[0].collider->gameObject()->layer(), 9);
  EXPECT_NEAR(all[1].distance, 18, 1e-3);
  // Children keep their own layer.
  EXPECT_EQ(physics.Raycast(ray, Physics::kInfinity, ~(1 << 9))->collider->gameObject()->name(),
            "ball");
  // At z = 9.5 the ray passes behind the box, which ends at 9, and lands inside the floor's
  // triangle.
  const auto floor = physics.Raycast(Ray({0.5f, 5, 9.5f}, {0, -1, 0}));
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->collider->gameObject()->name(), "floor");
}

TEST_F(PhysicsTemplateTest, BadFieldValuesAreTemplateErrorsNamingTheField) {
  // An extra mesh key is refused even when its list is empty, and so is a mesh without vertices.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"type": "BoxCollider", "fields": {"size": [1, -1, 1]}})", "cannot be negative"},
      {R"({"type": "SphereCollider", "fields": {"radius": -2}})", "cannot be negative"},
      {R"({"type": "MeshCollider", "fields": {"mesh": {"vertices": [[0, 0, 0]],
          "indices": [0, 0, 3]}}})",
       "names no vertex"},
      {R"({"type": "MeshCollider", "fields": {"mesh": {"vertices": [], "indices": [],
          "areas": []}}})",
       "only 'vertices' and 'indices'"},
      {R"({"type": "MeshCollider", "fields": {"mesh": {"indices": []}}})", "'vertices'"},
  };
  for (const auto& [component, message] : cases) {
    SCOPED_TRACE(component);
    try {
      Instantiate(R"({"name": "o", "components": [)" + component + "]}");
      ADD_FAILURE() << "no error";
    } catch (const TemplateError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(Instantiate(R"({"name": "o", "layer": 32})"), AssetError);
  // The cases share one engine, so a collider left behind by a failed Instantiate would show up in
  // this count.
  EXPECT_EQ(physics.colliderCount(), 0u);
}

}  // namespace
}  // namespace qorvale::platform
