// Helper's routines over a model's renderers and animators.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/engine/Transform.h"
#include "platform/fx/Animator.h"
#include "platform/fx/Renderers.h"
#include "script/Helper.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using platform::Color;
using platform::Material;
using platform::Renderer;

// "Model" with a two-material mesh renderer, a skinned mesh renderer on an active child, a
// sprite renderer, and a mesh renderer below an inactive child. All materials start shared
// with "shared", which nothing may change.
class HelperModelTest : public testing::ScriptFixture {
 protected:
  // LuaManager must exist before a test calls Run. Each renderer sits on an object of its own, so
  // a test can tell from the four results which kinds of renderer and which branches of the tree a
  // routine reached.
  HelperModelTest() {
    LuaManager::Instance().Create();
    model = engine().CreateObject("Model");
    body = Add<platform::MeshRenderer>(model, 2);
    skin = Add<platform::SkinnedMeshRenderer>(engine().CreateObject("Skin", model->transform()), 1);
    sprite = Add<platform::SpriteRenderer>(engine().CreateObject("Shadow", model->transform()), 1);
    platform::SceneObject* hidden = engine().CreateObject("Hidden", model->transform());
    // Only the parent is switched off. "Weapon" below it is never deactivated itself, so a routine
    // that looked at the object's own flag alone would still reach its renderer.
    hidden->SetActive(false);
    below = Add<platform::MeshRenderer>(engine().CreateObject("Weapon", hidden->transform()), 1);
  }

  template <class R>
  R* Add(platform::SceneObject* object, int materials) {
    auto* renderer = object->AddComponent<R>();
    // Every slot of every renderer gets the same pointer. A routine that wrote to the material in
    // place would therefore change the colour or queue seen through all the renderers at once, and
    // the checks on untouched renderers would fail.
    renderer->set_sharedMaterials(std::vector<std::shared_ptr<Material>>(materials, shared));
    return renderer;
  }

  // Dereferences every slot, so it must not be used on a renderer with a null material. The same
  // holds for Queues.
  static std::vector<Color> Colors(const Renderer& r) {
    std::vector<Color> colors;
    for (const auto& material : r.sharedMaterials()) {
      colors.push_back(material->color());
    }
    return colors;
  }
  static std::vector<int> Queues(const Renderer& r) {
    std::vector<int> queues;
    for (const auto& material : r.sharedMaterials()) {
      queues.push_back(material->renderQueue());
    }
    return queues;
  }

  std::shared_ptr<Material> shared = std::make_shared<Material>("shared");
  platform::SceneObject* model = nullptr;
  Renderer* body = nullptr;
  Renderer* skin = nullptr;
  Renderer* sprite = nullptr;
  Renderer* below = nullptr;
};

constexpr Color kWhite = Color::white();
// The alpha of 0.5 has an exact float form, so the colour that comes back from the script can be
// compared for equality.
constexpr Color kRed{1, 0, 0, 0.5f};

TEST_F(HelperModelTest, SetModelColorTintsEveryMaterialOfTheActiveMeshRenderers) {
  Run("Helper.SetModelColor(SceneObject.Find('Model'), 1, 0, 0, 0.5)");
  EXPECT_THAT(Colors(*body), ::testing::ElementsAre(kRed, kRed));
  EXPECT_THAT(Colors(*skin), ::testing::ElementsAre(kRed));
  EXPECT_THAT(Colors(*sprite), ::testing::ElementsAre(kWhite)) << "sprites are no meshes";
  EXPECT_THAT(Colors(*below), ::testing::ElementsAre(kWhite)) << "below an inactive object";
  EXPECT_EQ(shared->color(), kWhite) << "the renderers' own copies change, not the shared one";
}

TEST_F(HelperModelTest, SetModelColorExTintsOnlyTheLastMaterial) {
  Run("Helper.SetModelColorEx(SceneObject.Find('Model'), 1, 0, 0, 0.5)");
  // The body has two slots, and slot 0 must stay white while slot 1 turns red. The skin has a
  // single slot, which is also its last, so it is tinted.
  EXPECT_THAT(Colors(*body), ::testing::ElementsAre(kWhite, kRed));
  EXPECT_THAT(Colors(*skin), ::testing::ElementsAre(kRed));
  EXPECT_THAT(Colors(*sprite), ::testing::ElementsAre(kWhite));
}

TEST_F(HelperModelTest, SetObjectRenderQueueReachesEveryRendererKind) {
  // Replaces the two shared slots with one material and one gap. Queues would dereference the gap,
  // so the body's slots are checked by index below.
  body->set_sharedMaterials({shared, nullptr});
  Run("Helper.SetObjectRenderQueue(SceneObject.Find('Model'), 3000)");
  EXPECT_EQ(body->sharedMaterials()[0]->renderQueue(), 3000);
  EXPECT_EQ(body->sharedMaterials()[1], nullptr) << "a missing material stays missing";
  EXPECT_THAT(Queues(*skin), ::testing::ElementsAre(3000));
  EXPECT_THAT(Queues(*sprite), ::testing::ElementsAre(3000));
  EXPECT_THAT(Queues(*below), ::testing::ElementsAre(Material::kGeometryQueue));
  EXPECT_EQ(shared->renderQueue(), Material::kGeometryQueue);
}

TEST_F(HelperModelTest, CurrentClipLengthOfTheFirstLayer) {
  auto* animator = model->AddComponent<platform::Animator>();
  // Defined once and called after each change. The animator is looked up inside the function, so
  // each call reads the current state.
  Run("function len() return Helper.GetCurAnimationClipLength("
      "SceneObject.Find('Model'):GetComponent('Animator')) end");
  EXPECT_FLOAT_EQ(Eval<float>("len()"), 0) << "no controller, no clip";
  // Each length occurs once in the two layers, so the number alone tells which state was read: 2
  // and 0.75 belong to the first layer, and 9 would mean that the second was used.
  animator->set_runtimeAnimatorController(
      platform::RuntimeAnimatorController::FromJson("hero", nlohmann::json::parse(R"({"layers": [
        {"states": [{"name": "Idle", "length": 2}, {"name": "Attack", "length": 0.75}]},
        {"states": [{"name": "Face", "length": 9}]}]})")));
  EXPECT_FLOAT_EQ(Eval<float>("len()"), 2) << "the default state";
  animator->Play("Attack");
  // No frame is run between Play and this read, so the new state has to count at once.
  EXPECT_FLOAT_EQ(Eval<float>("len()"), 0.75f);
}

TEST_F(HelperModelTest, InitTerrainPutsTheActiveTerrainOnTheTerrainSortingLayer) {
  Run("Helper.InitTerrain()");
  EXPECT_EQ(body->sortingLayerName(), "Default") << "no object named CJ yet";

  // The same model is renamed rather than a new one made, so the second call differs from the
  // first only in that an object named "CJ" can now be found.
  model->set_name("CJ");
  Run("Helper.InitTerrain()");
  for (const Renderer* renderer : {body, skin, sprite}) {
    EXPECT_EQ(renderer->sortingLayerName(), "Terrain") << renderer->gameObject()->name();
    // The name alone is not enough: the layer must also have a positive id.
    EXPECT_GT(renderer->sortingLayerID(), 0);
  }
  EXPECT_EQ(below->sortingLayerName(), "Default");
}

}  // namespace
}  // namespace qorvale
