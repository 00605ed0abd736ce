/*
 * Exercises renderers and the curve animation on a live engine supplied by the fixture. Each test
 * builds components with Make or AddComponent, changes them through their setters and reads the
 * results back, either at once or after Frames has let the engine run. The list of enabled
 * renderers and the table of sorting layers belong to the FxWorld of that engine, so renderers in
 * one test share them, while materials are shared through the pointers handed to each renderer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "FxFixture.h"
#include "platform/fx/CurveAnimation.h"
#include "platform/fx/FxWorld.h"
#include "platform/fx/Renderers.h"

namespace qorvale::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Compares axis by axis with a small tolerance, because turned and interpolated floats seldom land
// exactly on the expected value.
void ExpectNear(const Vector3& actual, const Vector3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-4f);
  EXPECT_NEAR(actual.y, expected.y, 1e-4f);
  EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

class RenderersTest : public testing::FxFixture {};

TEST_F(RenderersTest, BoundsCarryTheLocalBoxThroughTheTransform) {
  SceneObject* parent = engine.CreateObject("parent");
  parent->transform()->set_position({10, 0, 0});
  parent->transform()->set_localScale({2, 2, 2});
  auto* renderer = Make<MeshRenderer>("box", parent->transform());
  renderer->set_localBounds({{0, 1, 0}, {1, 2, 4}});
  renderer->transform()->set_localEulerAngles({0, 90, 0});

  const Bounds bounds = renderer->bounds();
  // The local center (0, 1, 0) lies on the turning axis, so only the scale and position of the
  // parent move it: 1 * 2 = 2 in y, then 10 added in x.
  ExpectNear(bounds.center, {10, 2, 0});
  ExpectNear(bounds.size, {8, 4, 2});  // turned a quarter about y, then doubled
  // Center minus and plus half the size: 10 - 4 = 6 and 10 + 4 = 14 in x.
  ExpectNear(bounds.min(), {6, 0, -1});
  ExpectNear(bounds.max(), {14, 4, 1});

  renderer->transform()->set_localEulerAngles({0, 45, 0});
  // At 45 degrees both horizontal sides of the box add to each world axis: (1 + 4) / sqrt(2),
  // about 3.54, doubled by the parent to about 7.07.
  const float diagonal = (1 + 4) * 2 / std::sqrt(2.0f);
  ExpectNear(renderer->bounds().size, {diagonal, 4, diagonal});  // around the turned box
}

TEST_F(RenderersTest, MaterialsAreSharedUntilARendererTakesItsOwnCopy) {
  auto shared = std::make_shared<Material>("Hero", "Mobile/Diffuse");
  auto* a = Make<MeshRenderer>("a");
  auto* b = Make<SkinnedMeshRenderer>("b");
  a->set_sharedMaterials({shared, std::make_shared<Material>("Eyes")});
  b->set_sharedMaterial(shared);

  // The first call copies the shared material into the renderer's first slot; later calls must
  // return that same copy or earlier changes would be lost.
  const auto own = a->material();
  ASSERT_NE(own, shared);
  EXPECT_EQ(own->name(), "Hero (Instance)");
  EXPECT_EQ(own->shader(), "Mobile/Diffuse");
  EXPECT_EQ(a->material(), own) << "made once";
  own->set_color({1, 0, 0, 1});
  own->SetColor("_RimColor", {0, 0, 1, 1});
  EXPECT_EQ(shared->color(), Color::white());
  EXPECT_EQ(b->sharedMaterial()->color(), Color::white());
  EXPECT_EQ(own->GetColor("_RimColor"), (Color{0, 0, 1, 1}));
  EXPECT_EQ(own->GetColor("_Missing"), Color::black());
  EXPECT_TRUE(own->HasProperty("_RimColor"));
  EXPECT_FALSE(shared->HasProperty("_RimColor"));

  // Only slots still holding a shared material are copied here, so the first keeps the copy made
  // above.
  const auto& all = a->materials();
  EXPECT_EQ(all[0], own);
  EXPECT_EQ(all[1]->name(), "Eyes (Instance)");
  b->sharedMaterial()->set_renderQueue(3000);
  EXPECT_EQ(shared->renderQueue(), 3000) << "the shared one, seen by everyone who holds it";
  EXPECT_EQ(own->renderQueue(), Material::kGeometryQueue);

  auto* bare = Make<SpriteRenderer>("bare");
  EXPECT_EQ(bare->material(), nullptr);
  EXPECT_TRUE(bare->materials().empty());
}

TEST_F(RenderersTest, TheWorldListsTheEnabledRenderersOfActiveObjects) {
  auto* a = Make<MeshRenderer>("a");
  auto* b = Make<SpriteRenderer>("b");
  auto* c = Make<SkinnedMeshRenderer>("c");
  // Held by reference on purpose: the expectations below read this same list after each change
  // without asking for it again.
  const auto& list = FxWorld::Of(engine).enabledRenderers();
  EXPECT_THAT(list, UnorderedElementsAre(a, b, c));
  b->set_enabled(false);
  c->gameObject()->SetActive(false);
  EXPECT_THAT(list, ElementsAre(a));
  c->gameObject()->SetActive(true);
  engine.DestroyImmediate(a->gameObject());
  EXPECT_THAT(list, ElementsAre(c));
}

TEST_F(RenderersTest, SortingLayersByNameInTheOrderTheyBecameKnown) {
  auto* ground = Make<MeshRenderer>("ground");
  auto* hero = Make<SpriteRenderer>("hero");
  EXPECT_EQ(ground->sortingLayerName(), "Default");
  EXPECT_EQ(ground->sortingLayerID(), 0);
  ground->set_sortingLayerName("Terrain");
  hero->set_sortingLayerName("Units");
  hero->set_sortingOrder(5);
  // Naming a known layer again must not add an entry, otherwise the ids below would shift.
  ground->set_sortingLayerName("Terrain");
  SortingLayers& layers = FxWorld::Of(engine).sortingLayers();
  EXPECT_THAT(layers.names(), ElementsAre("Default", "Terrain", "Units"));
  EXPECT_EQ(ground->sortingLayerID(), 1);
  EXPECT_EQ(hero->sortingLayerID(), 2);
  // An unknown name gives 0, which is also the id of Default, so the id alone cannot tell the two
  // apart.
  EXPECT_EQ(layers.NameToID("Nowhere"), 0);
  EXPECT_EQ(layers.IDToName(2), "Units");
  EXPECT_EQ(layers.IDToName(3), "");
  hero->set_sortingLayerName("");
  EXPECT_EQ(hero->sortingLayerName(), "Default");
}

TEST_F(RenderersTest, CurveAnimationMovesAndScalesAlongItsKeysAndResetStartsOver) {
  SceneObject* object = engine.CreateObject("fx");
  // Kept inactive while the curves are set, so that playing starts with all keys in place.
  object->SetActive(false);
  auto* curve = object->AddComponent<CurveAnimation>();
  curve->set_duration(2);
  curve->set_positionCurve({{0, {0, 0, 0}}, {0.5f, {0, 4, 0}}, {1, {0, 4, 8}}});
  // The first scale key sits at 0.5; before it the scale holds that key's value, which is why the
  // first step still expects 1.
  curve->set_scaleCurve({{0.5f, {1, 1, 1}}, {1, {3, 3, 3}}});
  object->SetActive(true);
  ExpectNear(object->transform()->localPosition(), {0, 0, 0});

  struct Step {
    int frames;
    Vector3 position;
    Vector3 scale;
  };
  // The steps add up. A frame lasts 0.1 seconds, so 5 frames are a quarter of the 2 seconds (y
  // halfway to 4), 15 are three quarters, and 25 run past the end and stay on the last key.
  for (const Step& step : std::vector<Step>{
           {5, {0, 2, 0}, {1, 1, 1}}, {10, {0, 4, 4}, {2, 2, 2}}, {10, {0, 4, 8}, {3, 3, 3}}}) {
    Frames(step.frames);
    ExpectNear(object->transform()->localPosition(), step.position);
    ExpectNear(object->transform()->localScale(), step.scale);
  }
  EXPECT_FALSE(curve->isPlaying()) << "held at its end";

  curve->Reset();
  EXPECT_TRUE(curve->isPlaying());
  ExpectNear(object->transform()->localPosition(), {0, 0, 0});
  ExpectNear(object->transform()->localScale(), {1, 1, 1});

  curve->loop = true;
  // 25 frames are 2.5 seconds; looping takes off one duration of 2 and leaves 0.5, so time is
  // counted in seconds and not as a fraction.
  Frames(25);
  EXPECT_NEAR(curve->time(), 0.5f, 1e-4f);
  // Key times are fractions of the duration: running backwards or lying beyond 1 is refused, as is
  // a duration of zero.
  EXPECT_THROW(curve->set_positionCurve({{0.5f, {}}, {0.2f, {}}}), std::invalid_argument);
  EXPECT_THROW(curve->set_scaleCurve({{1.5f, {}}}), std::invalid_argument);
  EXPECT_THROW(curve->set_duration(0), std::invalid_argument);
}

}  // namespace
}  // namespace qorvale::platform
