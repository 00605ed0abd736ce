/*
 * Steps flying effects through game time, 1/30 s a frame, and checks how a flight steers, ends and
 * returns its effect to the pool. A test launches an arrow through the effect manager, aims it
 * with Init at a transform or with InitEx at a point, and then runs frames. Settings that Init
 * clears must be written after it, or the flight runs without them. Ended flights leave traces in
 * the script table notices and in the manager's static lists, which outlast a single launch.
 */
#include <gtest/gtest.h>

#include <string>

#include "fx/FollowEffectComp.h"
#include "fx/FxComp.h"
#include "fx/FxManager.h"
#include "fx/FxTestSupport.h"

namespace qorvale {
namespace {

using platform::Quaternion;
using platform::SceneObject;
using platform::Vector3;
using testing::Near;

// An arrow that flies: an effect that lives until its flight removes it.
class FollowEffectCompTest : public testing::FxFixture {
 protected:
  void SetUp() override {
    FxFixture::SetUp();
    // The lifetime of -1 keeps FxComp from ending the arrow by its clock, so pooling in these
    // tests is the flight's doing.
    AddEffect("Arrow", R"({"name": "Arrow", "components": [
        {"type": "FxComp", "fields": {"lifeTime": -1}}, {"type": "FollowEffectComp"}]})");
    AddPlainEffect("Boom", -1);
  }

  FollowEffectComp& Launch(const Vector3& from = {}) {
    FxComp* fx = Create("Arrow", 1, nullptr, std::nullopt, from);
    EXPECT_NE(fx, nullptr);
    return *fx->gameObject()->GetComponent<FollowEffectComp>();
  }
  // Asks for both halves of the hand-over, off the live list and exactly once in the pool, so an
  // effect pooled twice fails too.
  bool Pooled(const FollowEffectComp& flight) {
    const FxComp* fx = flight.gameObject()->GetComponent<FxComp>();
    return !Live(fx) && PooledCount("Arrow", fx) == 1;
  }
  int Notices() { return Eval<int>("#notices"); }
  // Arrows are launched as type 1, so the type 0 list is left to the explosions. It is looked up
  // with find because indexing would insert an empty list.
  std::size_t Booms() {
    const auto list = FxManager::fxList().find(0);
    return list == FxManager::fxList().end() ? 0 : list->second.size();
  }
};

TEST_F(FollowEffectCompTest, AFlightTowardsAPointArrivesAFrameAfterComingClose) {
  FollowEffectComp& flight = Launch();
  flight.InitEx(10, 0, 0, 30, 0.5f, 100);  // one unit a frame
  // Frame 10 starts at x = 9, where the distance 1 is above the minimum 0.5, and moves to 10;
  // frame 11 measures 0 and ends the flight.
  Frames(9);
  EXPECT_TRUE(Near(flight.transform()->position(), {9, 0, 0}));
  EXPECT_FALSE(Pooled(flight));
  Frames(1);
  EXPECT_TRUE(Near(flight.transform()->position(), {10, 0, 0})) << "never past the point";
  EXPECT_FALSE(Pooled(flight)) << "the distance is measured before the move";
  Frames(1);
  EXPECT_TRUE(Pooled(flight));
  EXPECT_FALSE(flight.m_active);
  EXPECT_EQ(flight.speed, 0);
  EXPECT_EQ(flight.m_targetPos, Vector3::zero());
}

TEST_F(FollowEffectCompTest, AFlightFollowsAMovingTargetFacingItWithItsHeightOffset) {
  SceneObject* target = engine().CreateObject("Target");
  target->transform()->set_position({0, 0, 20});
  FollowEffectComp& flight = Launch();
  flight.yOffset = 2;
  flight.Init(target->transform(), 30, 0.1f, 100);
  Frames(1);
  // The aim point is the target raised by yOffset, (0, 2, 20), and one frame covers 30 / 30 = 1
  // unit of the way there.
  EXPECT_TRUE(Near(flight.transform()->position(), Vector3{0, 2, 20}.Normalized()));
  target->transform()->set_position({20, 0, 0});
  Frames(1);
  const Vector3 towards = Vector3{20, 2, 0} - flight.transform()->position();
  EXPECT_LT(Vector3::Angle(flight.transform()->forward(), towards), 0.1f) << "autoRotate";
  EXPECT_EQ(flight.yOffset, 2) << "Init keeps yOffset";
}

TEST_F(FollowEffectCompTest, EndingNoticesTheScriptsAndExplodesWhenConfigured) {
  struct Case {
    const char* strParam;
    const char* explode;
    int notices;
    std::size_t booms;
  };
  const Case cases[] = {
      {"hit", "Boom", 1, 1},
      {"h", "B", 0, 0},  // one character: ignored
      {"", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strParam);
    Run("notices = {}");
    // An explosion has lifetime -1 and would stay listed, so the list is emptied for the next case
    // to count from 0.
    for (auto& [type, list] : FxManager::fxList()) {
      if (type == 0) list.clear();
    }
    SceneObject* target = engine().CreateObject("Target");
    target->transform()->set_position({0, 0, 50});
    FollowEffectComp& flight = Launch({1, 2, 3});
    flight.Init(target->transform(), 30, 0.1f, 100);
    // Written after Init, which would have cleared all three.
    flight.strParam = c.strParam;
    flight.intParam = 42;
    flight.explodeEffectName = c.explode;
    Frames(2);
    // The pose is taken before the target goes: the ending frame must not move the arrow, and the
    // explosion takes over this position and rotation.
    const Vector3 where = flight.transform()->position();
    const Quaternion facing = flight.transform()->rotation();
    engine().DestroyImmediate(target);
    Frames(1);
    EXPECT_TRUE(Pooled(flight)) << "a lost target ends the flight";
    ASSERT_EQ(Notices(), c.notices);
    if (c.notices > 0) {
      EXPECT_EQ(Eval<std::string>("notices[1].str"), c.strParam);
      EXPECT_EQ(Eval<int>("notices[1].int"), 42);
    }
    ASSERT_EQ(Booms(), c.booms);
    if (c.booms > 0) {
      const FxComp* boom = FxManager::fxList()[0].back().Get();
      EXPECT_EQ(boom->fxName, "Boom");
      EXPECT_TRUE(Near(boom->transform()->position(), where));
      EXPECT_NEAR(Quaternion::Angle(boom->transform()->rotation(), facing), 0, 0.01);
    }
  }
}

TEST_F(FollowEffectCompTest, AZeroMaximumLifetimeEndsTheFirstStepAfterTimeMoves) {
  FollowEffectComp& flight = Launch();
  flight.InitEx(100, 0, 0, 30, 0.1f, 0);
  EXPECT_FALSE(Pooled(flight));
  // After one frame 1/30 s has passed, more than the allowed 0, and the lifetime is tested before
  // the move.
  Frames(1);
  EXPECT_TRUE(Pooled(flight));
  EXPECT_TRUE(Near(flight.transform()->position(), {0, 0, 0})) << "it did not fly";
}

TEST_F(FollowEffectCompTest, ALingeringEffectStaysStillForItsStayTimeThenGoesToThePool) {
  FollowEffectComp& flight = Launch();
  flight.InitEx(100, 0, 0, 30, 0.1f, 0.32f);  // ends in the tenth frame
  flight.endStayTime = 1.5f;
  Frames(10);
  ASSERT_TRUE(flight.m_isEnding);
  const Vector3 where = flight.transform()->position();
  // The stay of 1.5 s is 45 frames. 44 frames fall short and 46 are past it; the 45th lies on the
  // limit, where float rounding decides, and is not checked.
  Frames(44);  // 44 frames: just under 1.5 s
  EXPECT_FALSE(Pooled(flight));
  EXPECT_TRUE(Near(flight.transform()->position(), where));
  Frames(2);
  EXPECT_TRUE(Pooled(flight));
  EXPECT_FALSE(flight.m_isEnding);
}

TEST_F(FollowEffectCompTest, InitResetsTheSettingsOfTheFlightBefore) {
  FollowEffectComp& flight = Launch();
  flight.InitEx(1, 0, 0, 1, 1, 1);
  flight.endStayTime = 3;
  flight.strParam = "x1";
  flight.explodeEffectName = "Boom";
  flight.intParam = 5;
  flight.autoRotate = false;
  flight.isHighPriority = true;
  // By now the flight is within its minimum distance of 1, and the 3 s stay keeps it ending, so
  // the second InitEx has an m_isEnding to clear.
  Frames(2);
  flight.InitEx(2, 0, 0, 4, 5, 6);
  EXPECT_EQ(flight.speed, 4);
  EXPECT_EQ(flight.minDistance, 5);
  EXPECT_EQ(flight.maxLifeTime, 6);
  EXPECT_EQ(flight.endStayTime, 0);
  EXPECT_TRUE(flight.strParam.empty());
  EXPECT_TRUE(flight.explodeEffectName.empty());
  EXPECT_EQ(flight.intParam, 0);
  EXPECT_TRUE(flight.autoRotate);
  EXPECT_FALSE(flight.isHighPriority);
  EXPECT_FALSE(flight.m_isEnding);
  EXPECT_FLOAT_EQ(flight.m_beginTime, static_cast<float>(Now()));
  EXPECT_EQ(flight.m_nMode, 1);
}

TEST_F(FollowEffectCompTest, AnIdleComponentDoesNothing) {
  // Without Init there is no flight to step, and lifetime -1 keeps the effect live.
  FollowEffectComp& flight = Launch({3, 0, 0});
  Frames(5);
  EXPECT_TRUE(Near(flight.transform()->position(), {3, 0, 0}));
  EXPECT_FALSE(Pooled(flight));
}

}  // namespace
}  // namespace qorvale
