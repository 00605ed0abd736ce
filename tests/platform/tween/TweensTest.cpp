/*
 * Tests tweens, which pass a setter values between a start and an end as game time goes by. One
 * test lets engine frames drive them after Init, one calls Step by hand, and one checks the easing
 * curves on their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/tween/Tweens.h"
#include "support/RuntimeFixture.h"

namespace qorvale::platform {
namespace {

class TweensTest : public testing::RuntimeFixture {
 protected:
  // Each Tick is then 0.1 s of game time, a tenth of the one-second tween below.
  TweensTest() { engine().time().set_targetFrameRate(10); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      engine().Tick();
    }
  }
};

TEST_F(TweensTest, ValuesFollowGameTimeAfterInitAndFinishAtTheEnd) {
  float value = -1;
  bool completed = false;
  runtime->tweens().To([&](float v) { value = v; }, 0, 10, 1.0f, Ease::Linear,
                       [&] { completed = true; });
  Frames(3);
  EXPECT_EQ(value, -1) << "nothing moves before Init";
  runtime->tweens().Init();
  runtime->tweens().Init();  // a second Init does not step twice
  Frames(1);                 // the first frame after a pause still measures from the last one
  // With the frame before, five ticks make 0.5 s of the 1 s tween, halfway from 0 to 10. Stepping
  // twice per frame would already give 10.
  Frames(4);
  EXPECT_NEAR(value, 5, 1e-4);
  // Runs well past the end: the value stops at exactly 10 and the tween is removed.
  Frames(10);
  EXPECT_FLOAT_EQ(value, 10);
  EXPECT_TRUE(completed);
  EXPECT_EQ(runtime->tweens().activeCount(), 0u);
}

TEST_F(TweensTest, EasingCurvesStartAtZeroAndEndAtOne) {
  for (Ease ease : {Ease::Linear, Ease::InQuad, Ease::OutQuad, Ease::InOutQuad}) {
    EXPECT_FLOAT_EQ(Tweens::Evaluate(ease, 0), 0);
    EXPECT_FLOAT_EQ(Tweens::Evaluate(ease, 1), 1);
  }
  // InQuad squares the time, 0.5 × 0.5 = 0.25; OutQuad is its mirror image, 1 - 0.25 = 0.75.
  EXPECT_FLOAT_EQ(Tweens::Evaluate(Ease::InQuad, 0.5f), 0.25f);
  EXPECT_FLOAT_EQ(Tweens::Evaluate(Ease::OutQuad, 0.5f), 0.75f);
}

TEST_F(TweensTest, KilledAndThrowingTweensStop) {
  auto& tweens = runtime->tweens();
  int calls = 0;
  const auto id = tweens.To([&](float) { ++calls; }, 0, 1, 10);
  tweens.To([](float) { throw std::runtime_error("setter failed"); }, 0, 1, 10);
  // Both setters run in this step. The exception does not leave Step, and the other tween keeps
  // going.
  tweens.Step(0.1);
  EXPECT_EQ(tweens.activeCount(), 1u) << "safe mode kills the throwing tween";
  EXPECT_TRUE(tweens.Kill(id));
  EXPECT_FALSE(tweens.Kill(id));
  tweens.Step(0.1);
  // The one call is from the first step; the step after Kill adds none.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qorvale::platform
