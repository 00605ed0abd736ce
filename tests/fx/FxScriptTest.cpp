// A script makes a particle effect from a packed effect bundle, lets it follow a hero that
// the scripts' per-frame function moves, and gets it back from the pool after its particles
// have died.
#include <gtest/gtest.h>

#include <string>

#include "fx/FxTestSupport.h"

namespace qorvale {
namespace {

constexpr const char* kMain = R"(
steps = 0
function Begin()
  FxManager.fxContainer = SceneObject('FxContainer').transform
  hero = SceneObject('Hero')
  fx = FxManager.CreateFx('Spark', 2, Vector3.New(0, 0, 0), 0, hero.transform, 'root')
  first = fx.nSerialNumber
end
function Main_Update()
  if hero then
    steps = steps + 1
    hero.transform.position = Vector3.New(steps, 0, 0)
  end
end
)";

class FxScriptTest : public testing::FxFixture {
 protected:
  void SetUp() override { StartShell(kMain); }
};

TEST_F(FxScriptTest, AScriptsEffectFollowsEndsAndComesBackFromThePool) {
  // Emits for 0.8 s, each spark living 0.2 s: the effect ends after a second.
  AddEffect("Spark", R"({"name": "Spark",
      "components": [{"type": "FxComp", "fields": {"lifeTime": 0, "offsetY_": 0.5}}],
      "children": [{"name": "Glow", "components": [{"type": "ParticleSystem", "fields":
          {"duration": 0.8, "loop": false, "startLifetime": 0.2, "rateOverTime": 30}}]}]})");
  Run("Begin()");
  ASSERT_TRUE(Eval<bool>("fx ~= nil"));
  EXPECT_EQ(Eval<std::string>("fx.fxName"), "Spark");
  EXPECT_EQ(Eval<int>("fx.nFxType"), 2);
  Frames(10);
  EXPECT_TRUE(Eval<bool>("fx.transform.position.x == steps and fx.transform.position.y == 0.5"));
  EXPECT_TRUE(Eval<bool>("fx.gameObject.activeSelf"));
  EXPECT_EQ(Eval<int>("#fx.ps_"), 1);
  EXPECT_GT(Eval<int>("fx.ps_[1].particleCount"), 0);

  Frames(24);
  EXPECT_FALSE(Eval<bool>("fx.gameObject.activeSelf")) << "its sparks are gone";
  const double left = Eval<double>("fx.transform.position.x");
  Frames(3);
  EXPECT_EQ(Eval<double>("fx.transform.position.x"), left) << "a pooled effect follows nothing";

  Run("again = FxManager.CreateFx('Spark', 2, Vector3.New(3, 0, 0), 0, nil, nil)");
  EXPECT_TRUE(Eval<bool>("again == fx"));
  EXPECT_EQ(Eval<int>("again.nSerialNumber"), Eval<int>("first") + 1);
  EXPECT_TRUE(Eval<bool>("again.gameObject.activeSelf"));
  EXPECT_EQ(Eval<double>("again.ps_[1].time"), 0) << "restarted";
  Frames(2);
  EXPECT_TRUE(Eval<bool>("again.ps_[1].isPlaying and again.ps_[1].particleCount > 0"));
  Run("FxManager.RemoveFx(again.gameObject)");
  EXPECT_FALSE(Eval<bool>("again.gameObject.activeSelf"));
}

}  // namespace
}  // namespace qorvale
