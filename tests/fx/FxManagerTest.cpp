/*
 * Checks the life of effects in the manager: creation from a resource, following a parent, ending,
 * pooling and reuse. CreateFx puts an effect on the live list of its type; its own frame step or
 * RemoveFx moves it to the pool of its name, from which the next CreateFx of that name takes it.
 * Reuse hands back the same object, so many tests compare pointers and then look for state left
 * over from the earlier use. The live lists, the pools, the container and the serial counter are
 * static and shared by all effects.
 */
#include <gtest/gtest.h>

#include <string>

#include "fx/FxComp.h"
#include "fx/FxManager.h"
#include "fx/FxTestSupport.h"
#include "platform/fx/ParticleSystem.h"

namespace qorvale {
namespace {

using platform::Quaternion;
using platform::SceneObject;
using platform::Vector3;
using testing::Near;

class FxManagerTest : public testing::FxFixture {};

// Sparks for half a second, each living 0.3 s; an inactive part loops for ever; a ring rises
// by one unit over a second.
constexpr const char* kSparks = R"({"name": "Sparks",
  "components": [{"type": "FxComp", "fields": {"lifeTime": 0}}],
  "children": [
    {"name": "Burst", "components": [{"type": "ParticleSystem", "fields":
        {"duration": 0.5, "loop": false, "startLifetime": 0.3, "rateOverTime": 20}}]},
    {"name": "Hidden", "active": false, "components": [{"type": "ParticleSystem"}]},
    {"name": "Ring", "components": [{"type": "CurveAnimation", "fields": {"duration": 1,
        "position": [{"time": 0, "value": [0, 0, 0]}, {"time": 1, "value": [0, 1, 0]}]}}]}]})";

// Looks the component up through the child's name, so it suits only effects built from kSparks.
platform::ParticleSystem& Burst(const FxComp& fx) {
  return *fx.transform()->Find("Burst")->gameObject()->GetComponent<platform::ParticleSystem>();
}

TEST_F(FxManagerTest, AnEffectLivesFollowsEndsIsPooledAndComesBackWithANewSerial) {
  AddPlainEffect("Fire", 1.0f, 0.5f);
  SceneObject* hero = engine().CreateObject("Hero");
  hero->transform()->set_position({1, 0, 2});

  FxComp* fx = Create("Fire", 3, hero->transform(), "root");
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->transform()->parent(), container) << "effects stay under the container";
  // The counter starts at 0 and is raised for each effect handed out. As reuse returns the same
  // pointer, the serial is what tells one use from the next.
  EXPECT_EQ(fx->nSerialNumber, 1);
  EXPECT_EQ(fx->nFxType, 3);
  EXPECT_EQ(fx->fxName, "Fire");
  EXPECT_TRUE(fx->gameObject()->activeSelf());
  EXPECT_TRUE(Live(fx));

  hero->transform()->set_position({4, 0, 6});
  Frames(1);
  // Following happens in the frame step: the hero's position plus the offset of 0.5 in y.
  EXPECT_TRUE(Near(fx->transform()->position(), {4, 0.5f, 6}));

  // With the frame above this makes 31 frames, 1.033 s, just over the lifetime of 1 s.
  Frames(30);  // 1 s and one frame after the start
  EXPECT_FALSE(fx->gameObject()->activeSelf());
  EXPECT_FALSE(Live(fx));
  EXPECT_EQ(PooledCount("Fire", fx), 1U);
  EXPECT_EQ(fx->transform()->parent(), container);

  // Reused without a target, the effect must drop the hero it followed before, or the next frame
  // would pull it away from (7, 0, 0).
  FxComp* again = Create("Fire", 4, nullptr, std::nullopt, {7, 0, 0});
  EXPECT_EQ(again, fx) << "taken from the pool";
  EXPECT_EQ(again->nSerialNumber, 2);
  EXPECT_EQ(again->nFxType, 4);
  EXPECT_TRUE(again->gameObject()->activeSelf());
  EXPECT_TRUE(Live(again));
  EXPECT_EQ(PooledCount("Fire", fx), 0U);
  EXPECT_TRUE(Near(again->transform()->position(), {7, 0, 0}));
  EXPECT_FALSE(again->bHasParent);
}

TEST_F(FxManagerTest, EffectsOfOneNameComeBackLastInFirstOut) {
  AddPlainEffect("Spark", -1);
  FxComp* first = Create("Spark");
  FxComp* second = Create("Spark");
  ASSERT_NE(first, second);
  FxManager::RemoveFx(first);
  // The overload for scene objects must reach the same pool as the one for components.
  FxManager::RemoveFx(second->gameObject());
  EXPECT_EQ(Create("Spark"), second);
  EXPECT_EQ(Create("Spark"), first);
  EXPECT_NE(Create("Spark"), first) << "a third one is new";
}

TEST_F(FxManagerTest, AReusedEffectStartsAgainAtScaleOneInTheContainerWithItsClockReset) {
  AddPlainEffect("Fire", 2);
  // Off the origin, so that world and container coordinates differ and the two ways of placing can
  // be told apart.
  container->set_position({10, 0, 0});
  FxComp* fx = Create("Fire");
  EXPECT_TRUE(Near(fx->transform()->position(), {0, 0, 0}))
      << "a new effect is placed in the world";
  Frames(10);
  // Stands for a change made during use; the pooled object keeps its transform, so reuse has to
  // set the scale back to 1.
  fx->transform()->set_localScale({3, 3, 3});
  FxManager::RemoveFx(fx);
  Frames(5);

  ASSERT_EQ(FxManager::CreateFx("Fire", 1, {1, 0, 0}, 90, nullptr, std::nullopt), fx);
  EXPECT_EQ(fx->transform()->localScale(), Vector3::one());
  EXPECT_TRUE(Near(fx->transform()->localPosition(), {1, 0, 0}));
  EXPECT_TRUE(Near(fx->transform()->position(), {11, 0, 0})) << "a reused one in the container's";
  EXPECT_NEAR(Quaternion::Angle(fx->transform()->localRotation(), Quaternion::Euler(0, 90, 0)), 0,
              0.01);
  EXPECT_FLOAT_EQ(fx->m_fAwakeTime, static_cast<float>(Now()));
  // 59 frames are 1.967 s and 61 are 2.033 s, on either side of the 2 s. Had the clock run on from
  // the first use, its 10 frames and the 5 in the pool would end the effect earlier.
  Frames(59);
  EXPECT_TRUE(Live(fx)) << "the 2 s count from the reuse";
  Frames(2);
  EXPECT_FALSE(Live(fx));
}

TEST_F(FxManagerTest, BonesPickWhatTheEffectFollows) {
  AddPlainEffect("Aura", -1);
  struct Case {
    std::optional<std::string> bone;
    const char* follows;  // name of the transform followed; empty: placed once at the hero
  };
  // "root" means the target itself, and another name is searched for below it at any depth, here
  // Hand under Arm. A name that is not found acts like "world" or an empty one: the effect takes
  // the target's pose once and is then left alone.
  const Case cases[] = {
      {"root", "Hero"}, {"Hand", "Hand"}, {"world", ""}, {"Nowhere", ""}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bone.value_or("(none)"));
    SceneObject* hero = engine().CreateObject("Hero");
    SceneObject* arm = engine().CreateObject("Arm", hero->transform());
    SceneObject* hand = engine().CreateObject("Hand", arm->transform());
    hero->transform()->set_position({1, 0, 0});
    hero->transform()->set_localRotation(Quaternion::Euler(0, 45, 0));
    hand->transform()->set_localPosition({0, 2, 0});

    // The position (9, 9, 9) must have no effect, since a target, followed or not, decides the
    // place.
    FxComp* fx = Create("Aura", 1, hero->transform(), c.bone, {9, 9, 9});
    ASSERT_NE(fx, nullptr);
    // Moved only after creation, so an effect that follows and one placed once end up at different
    // points.
    hero->transform()->set_position({5, 0, 0});
    Frames(1);
    const std::string follows = c.follows;
    if (follows.empty()) {
      EXPECT_FALSE(fx->bHasParent);
      EXPECT_TRUE(Near(fx->transform()->position(), {1, 0, 0})) << "placed once, left there";
      EXPECT_NEAR(Quaternion::Angle(fx->transform()->localRotation(), Quaternion::Euler(0, 45, 0)),
                  0, 0.01);
    } else {
      EXPECT_EQ(fx->parent_->gameObject()->name(), follows);
      // Read after the move: Hand is 2 above the hero, at (5, 2, 0), as the turn about y leaves
      // its offset upright.
      const Vector3 expected = follows == "Hero" ? Vector3{5, 0, 0} : hand->transform()->position();
      EXPECT_TRUE(Near(fx->transform()->position(), expected));
    }
    // Pooled before the hero is destroyed, so the next case reuses this effect and would show a
    // parent left over from this one.
    FxManager::RemoveFx(fx);
    engine().Destroy(hero);
  }
  EXPECT_EQ(Create("Aura", 1, nullptr, "root")->bHasParent, false) << "root of no target";
}

TEST_F(FxManagerTest, TheParentsRotationIsComposedWhenSetAndCopiedEachFrame) {
  AddPlainEffect("Aura", -1);
  SceneObject* hero = engine().CreateObject("Hero");
  hero->transform()->set_rotation(Quaternion::Euler(0, 90, 0));
  FxComp* fx = FxManager::CreateFx("Aura", 1, {}, 30, hero->transform(), "root");
  // Creation adds the angle to the parent's rotation, 90 + 30 = 120.
  EXPECT_NEAR(Quaternion::Angle(fx->transform()->rotation(), Quaternion::Euler(0, 120, 0)), 0,
              0.01);
  hero->transform()->set_rotation(Quaternion::Euler(0, 10, 0));
  Frames(1);
  // The frame step overwrites the rotation with the parent's, 10, and the 30 given at creation is
  // gone.
  EXPECT_NEAR(Quaternion::Angle(fx->transform()->rotation(), Quaternion::Euler(0, 10, 0)), 0, 0.01);

  FxManager::RemoveFx(fx);
  // Set while the effect is pooled, so the next CreateFx already sees it. Reuse does not restore
  // the field, and without it both the angle of 30 and the hero's rotation are ignored.
  fx->useRotation = false;
  FxComp* still = FxManager::CreateFx("Aura", 1, {}, 30, hero->transform(), "root");
  ASSERT_EQ(still, fx);
  EXPECT_EQ(still->transform()->localRotation(), Quaternion::identity());
  Frames(1);
  EXPECT_EQ(still->transform()->localRotation(), Quaternion::identity());
}

TEST_F(FxManagerTest, LosingTheParentEndsTheEffectInTheNextFrame) {
  // With a negative lifetime only the loss of the parent can end this effect.
  AddPlainEffect("Trail", -1);
  struct Case {
    const char* how;
    void (*lose)(platform::Engine&, SceneObject&);
  };
  const Case cases[] = {
      {"destroyed", [](platform::Engine& e, SceneObject& o) { e.DestroyImmediate(&o); }},
      {"deactivated", [](platform::Engine&, SceneObject& o) { o.SetActive(false); }},
      {"parent deactivated",
       [](platform::Engine&, SceneObject& o) {
         // The hero's own flag stays true here, so the effect has to notice that its parent is
         // inactive through the hierarchy.
         o.transform()->parent()->gameObject()->SetActive(false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    SceneObject* group = engine().CreateObject("Group");
    SceneObject* hero = engine().CreateObject("Hero", group->transform());
    FxComp* fx = Create("Trail", 1, hero->transform(), "root");
    Frames(3);
    ASSERT_TRUE(Live(fx));
    c.lose(engine(), *hero);
    Frames(1);
    EXPECT_FALSE(Live(fx));
    EXPECT_EQ(PooledCount("Trail", fx), 1U);
    engine().Destroy(group);
  }
}

TEST_F(FxManagerTest, LifetimesEndEffectsOrKeepThem) {
  AddPlainEffect("Flash", 0);
  // The value -0.5 shows that the sign counts and not a special -1.
  AddPlainEffect("Forever", -0.5f);
  AddPlainEffect("Almost", 0.009f);
  FxComp* flash = Create("Flash");
  FxComp* almost = Create("Almost");
  FxComp* forever = Create("Forever");
  Frames(1);
  EXPECT_FALSE(Live(flash)) << "no particle systems: ends on its first step";
  EXPECT_FALSE(Live(almost)) << "below 0.01 counts as 0";
  // Ten seconds of game time, far beyond what a lifetime read as 0.5 would allow.
  Frames(300);
  EXPECT_TRUE(Live(forever)) << "a negative lifetime waits for the scripts";
  FxManager::RemoveFx(forever);
  EXPECT_FALSE(Live(forever));
}

TEST_F(FxManagerTest, WithoutTheBootLogicEndedEffectsStayAndSayEachFrame) {
  AddPlainEffect("Flash", 0);
  FxComp* fx = Create("Flash");
  // Taken away after creation, so it is the ending that misses it: the effect is then neither
  // pooled nor switched off.
  core::Shared().mainLogicObj = nullptr;
  console.clear();
  Frames(3);
  EXPECT_TRUE(Live(fx));
  EXPECT_TRUE(fx->gameObject()->activeSelf());
  // The effect stays live past its lifetime of 0, so it tries to end again in each of the three
  // frames and logs each time.
  EXPECT_EQ(std::count(console.begin(), console.end(), "log: 测试场景不删除特效 Flash"), 3);
}

TEST_F(FxManagerTest, EachFailedCreationLogsItsLineAndAddsNothing) {
  AddEffect("Broken", R"({"name": "Broken", "components": [{"type": "NoSuchComp"}]})");
  struct Case {
    const char* name;
    bool withContainer;
    const char* line;
  };
  // The cases follow the order of the checks: container, resource, object. No resource named Fire
  // is added here, yet the first case reports the container, so that is tested before anything is
  // loaded.
  const Case cases[] = {
      {"Fire", false, "error: CreateFx 未设定特效容器"},
      {"Nowhere", true, "error: CreateFx 读取特效文件失败 Nowhere"},
      {"Broken", true, "error: CreateFx 创建特效对象失败 Broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FxManager::fxContainer() = c.withContainer ? container : nullptr;
    console.clear();
    EXPECT_EQ(Create(c.name), nullptr);
    EXPECT_TRUE(Logged(c.line));
    // Not even an empty list for type 1 may be left behind.
    EXPECT_TRUE(FxManager::fxList().empty());
  }
  // A failed creation uses up no serial number.
  EXPECT_EQ(FxManager::m_nSerialNumber(), 0);
}

TEST_F(FxManagerTest, AnEffectWithoutItsComponentGetsOne) {
  AddEffect("Bare", R"({"name": "Bare"})");
  FxComp* fx = Create("Bare");
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->gameObject()->GetComponent<FxComp>(), fx);
}

// A second entry for the same object would let two callers receive one effect, so pooling must be
// idempotent.
TEST_F(FxManagerTest, RemovingAPooledEffectAgainLeavesThePoolHoldingItOnce) {
  AddPlainEffect("Spark", -1);
  FxComp* fx = Create("Spark");
  FxManager::RemoveFx(fx);
  FxManager::RemoveFx(fx);
  EXPECT_EQ(PooledCount("Spark", fx), 1U);
  EXPECT_EQ(Create("Spark"), fx);
  EXPECT_NE(Create("Spark"), fx) << "not handed out twice";
}

TEST_F(FxManagerTest, EffectsThatCannotBePooledAreDestroyed) {
  AddPlainEffect("Spark", -1);
  FxComp* unknownType = Create("Spark", 1);
  // Created as type 1, so no live list exists for type 7 when the effect is removed.
  unknownType->nFxType = 7;
  FxComp* nameless = Create("Spark", 1);
  // The name is the key of the pool; without it there is no place to return the effect to.
  nameless->fxName.clear();
  console.clear();
  // A Ref turns false once its object is destroyed, while the plain pointers would dangle and
  // could not be tested after the frame.
  platform::Ref<FxComp> a = unknownType;
  platform::Ref<FxComp> b = nameless;
  FxManager::RemoveFx(unknownType);
  FxManager::RemoveFx(nameless);
  EXPECT_TRUE(Logged("error: RemoveFx no fxtype 7"));
  EXPECT_TRUE(Logged("error: FxManager.RemoveFx fxName == null 1"));
  Frames(1);
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  EXPECT_TRUE(FxManager::fxCache()["Spark"].empty());
  // The casts choose between the two overloads, as a bare nullptr would be ambiguous. Null is
  // accepted and does nothing.
  FxManager::RemoveFx(static_cast<FxComp*>(nullptr));
  FxManager::RemoveFx(static_cast<SceneObject*>(nullptr));
}

TEST_F(FxManagerTest, APooledEffectDestroyedMeanwhileIsReplacedByANewOne) {
  AddPlainEffect("Spark", -1);
  FxComp* fx = Create("Spark");
  FxManager::RemoveFx(fx);
  // The pool keeps its entry for the destroyed effect, so CreateFx must find it dead, discard it
  // and build a new one.
  engine().DestroyImmediate(fx->gameObject());
  FxComp* fresh = Create("Spark");
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->gameObject()->activeSelf());
  EXPECT_TRUE(FxManager::fxCache()["Spark"].empty()) << "the dead entry is dropped";
}

}  // namespace
}  // namespace qorvale

namespace qorvale {
namespace {

TEST_F(FxManagerTest, AnEffectOfLifetimeZeroLivesWhileItsActiveParticleSystemsDo) {
  AddEffect("Sparks", kSparks);
  FxComp* fx = Create("Sparks");
  // Hidden loops for ever, so collecting it would keep the effect from ending.
  ASSERT_EQ(fx->ps_.size(), 1U) << "the inactive part is not collected";
  EXPECT_EQ(fx->ps_[0].Get(), &Burst(*fx));
  // 20 frames are 0.667 s, after the emission stops but before the last sparks die at 0.8 s, which
  // is 24 frames; the 6 more reach 0.867 s.
  Frames(20);
  EXPECT_TRUE(Live(fx)) << "emitting until 0.5 s, its last sparks die at 0.8 s";
  EXPECT_GT(Burst(*fx).particleCount(), 0);
  Frames(6);
  EXPECT_FALSE(Live(fx));
}

TEST_F(FxManagerTest, AReusedEffectRestartsItsParticlesAndCurvesAndCanPause) {
  AddEffect("Sparks", kSparks);
  FxComp* fx = Create("Sparks");
  // Otherwise the effect would pool itself once its sparks had died. The value belongs to this
  // object and outlasts its reuse.
  fx->lifeTime = -1;  // kept until removed
  Frames(15);
  platform::Transform* ring = fx->transform()->Find("Ring");
  // After 15 frames, 0.5 s, the ring is about halfway up its curve, near 0.5.
  EXPECT_GT(ring->localPosition().y, 0.4f);
  FxManager::RemoveFx(fx);

  ASSERT_EQ(Create("Sparks"), fx);
  // Read before any frame has run, so the restart has to happen within CreateFx itself.
  EXPECT_EQ(Burst(*fx).particleCount(), 0);
  EXPECT_EQ(Burst(*fx).time(), 0);
  EXPECT_EQ(ring->localPosition().y, 0) << "the curve starts again";
  // 0.1 s at 20 sparks a second gives about two, enough to see that emission has begun again.
  Frames(3);
  EXPECT_TRUE(Burst(*fx).isPlaying());
  EXPECT_GT(Burst(*fx).particleCount(), 0);

  fx->Pause();
  // The clock of a paused system must stand still exactly, hence the comparison without tolerance.
  const float paused = Burst(*fx).time();
  Frames(3);
  EXPECT_EQ(Burst(*fx).time(), paused);
  fx->Resume();
  Frames(1);
  EXPECT_GT(Burst(*fx).time(), paused);
}

}  // namespace
}  // namespace qorvale
