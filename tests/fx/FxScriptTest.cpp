// A script makes an effect from a packed effect bundle, lets it follow a hero that the
// scripts' per-frame function moves, and gets it back from the pool after it has ended.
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
  AddEffect("Spark", R"({"name": "Spark",
      "components": [{"type": "FxComp", "fields": {"lifeTime": 1, "offsetY_": 0.5}}],
      "children": [{"name": "Glow"}]})");
  Run("Begin()");
  ASSERT_TRUE(Eval<bool>("fx ~= nil"));
  EXPECT_EQ(Eval<std::string>("fx.fxName"), "Spark");
  EXPECT_EQ(Eval<int>("fx.nFxType"), 2);
  Frames(10);
  EXPECT_TRUE(Eval<bool>("fx.transform.position.x == steps and fx.transform.position.y == 0.5"));
  EXPECT_TRUE(Eval<bool>("fx.gameObject.activeSelf"));

  Frames(21);
  EXPECT_FALSE(Eval<bool>("fx.gameObject.activeSelf")) << "ended after its second";
  const double left = Eval<double>("fx.transform.position.x");
  Frames(3);
  EXPECT_EQ(Eval<double>("fx.transform.position.x"), left) << "a pooled effect follows nothing";

  Run("again = FxManager.CreateFx('Spark', 2, Vector3.New(3, 0, 0), 0, nil, nil)");
  EXPECT_TRUE(Eval<bool>("again == fx"));
  EXPECT_EQ(Eval<int>("again.nSerialNumber"), Eval<int>("first") + 1);
  EXPECT_TRUE(Eval<bool>("again.gameObject.activeSelf"));
  Run("FxManager.RemoveFx(again.gameObject)");
  EXPECT_FALSE(Eval<bool>("again.gameObject.activeSelf"));
}

}  // namespace
}  // namespace qorvale
