/*
 * Drives the engine frame by frame and counts how often a ScriptFramePump component calls the
 * script's global Update, LateUpdate and FixedUpdate. SetUp creates the Lua state the pump is
 * given and fixes the frame rate, so game time per Tick is known and the number of fixed steps can
 * be worked out.
 */
#include <gtest/gtest.h>

#include "boot/LuaManager.h"
#include "platform/lua/ScriptFramePump.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

class ScriptFramePumpTest : public testing::ScriptFixture {
 protected:
  void SetUp() override {
    LuaManager::Instance().Create();
    // Every Tick then stands for 0.1 s of game time.
    engine().time().set_targetFrameRate(10);
  }
};

TEST_F(ScriptFramePumpTest, RaisesFrameEventsFromTheNextFrameOn) {
  LuaManager::Instance().LuaState_()->DoString(R"(
    updates, lates, fixed, lastDelta = 0, 0, 0, -1
    function Update(dt, unscaled) updates = updates + 1 lastDelta = dt end
    function LateUpdate() lates = lates + 1 end
    function FixedUpdate(step) fixed = fixed + 1 end
  )",
                                               "=t");
  engine().Tick();
  engine().CreateObject("pump")->AddComponent<lua::ScriptFramePump>(
      *LuaManager::Instance().LuaState_());
  EXPECT_EQ(Eval<double>("updates"), 0);
  engine().Tick();
  engine().Tick();
  engine().Tick();
  EXPECT_EQ(Eval<double>("updates"), 3);
  EXPECT_EQ(Eval<double>("lates"), 3);
  EXPECT_NEAR(Eval<double>("lastDelta"), 0.1, 1e-9);
  EXPECT_EQ(Eval<double>("fixed"), 15) << "0.3 s of game time in 0.02 s steps";
}

// No handlers are defined here, so the first frames find nothing to call. The pump then outlives
// the state it was given, and the last Tick must not reach into it.
TEST_F(ScriptFramePumpTest, MissingHandlersAndADisposedStateAreSkipped) {
  engine().CreateObject("pump")->AddComponent<lua::ScriptFramePump>(
      *LuaManager::Instance().LuaState_());
  engine().Tick();
  engine().Tick();
  LuaManager::Instance().Destroy();
  engine().Tick();
}

TEST_F(ScriptFramePumpTest, AFailingFixedStepDropsTheStepsStillOwed) {
  LuaManager::Instance().LuaState_()->DoString(R"(
    fixed, failing = 0, true
    function FixedUpdate(step) fixed = fixed + 1 if failing then error('fixed failed') end end
  )",
                                               "=t");
  // A frame lasts 1/30 s, about 1.7 steps of 0.02 s. Over 90 frames 150 steps fall due but only 90
  // are tried; if the other 60 were kept, the first good frame would run them all.
  engine().time().set_targetFrameRate(30);
  engine().CreateObject("pump")->AddComponent<lua::ScriptFramePump>(
      *LuaManager::Instance().LuaState_());
  for (int i = 0; i < 90; ++i) {  // three seconds of failing steps, one attempt per frame
    engine().Tick();
  }
  Run("failing = false fixed = 0");
  engine().Tick();
  EXPECT_LE(Eval<double>("fixed"), 2) << "one frame of game time owes one or two steps";
}

}  // namespace
}  // namespace qorvale
