/*
 * Checks when a ParticleSystem creates particles, how long they live, and how playing, pausing,
 * stopping and simulating change that. System() returns a configured system that is active but
 * stopped, and each test then drives it with 0.1 s frames or with Simulate. The main table of
 * cases gives the exact ages expected at a given time and is run both ways, so frame stepping and
 * a single long simulation must agree. Settings a case leaves alone keep their defaults, which the
 * numbers rely on: a looping system that emits 10 particles a second.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FxFixture.h"
#include "platform/fx/ParticleSystem.h"

namespace qorvale::platform {
namespace {

using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;

class ParticleSystemTest : public testing::FxFixture {
 protected:
  // A stopped system with the given settings.
  ParticleSystem* System(const std::function<void(ParticleSystem&)>& setUp) {
    // The object is inactive while the component is added, so the system doesn't awaken with its
    // defaults and start playing. playOnAwake must be off and the settings applied before the
    // object is activated. setUp runs after playOnAwake is cleared and could turn it on again.
    SceneObject* object = engine.CreateObject("ps");
    object->SetActive(false);
    auto* system = object->AddComponent<ParticleSystem>();
    system->set_playOnAwake(false);
    setUp(*system);
    object->SetActive(true);
    return system;
  }
};

// One configuration, a time since the start, and what must be true at that time. The number of
// ages is also the expected particle count.
struct AgesCase {
  const char* name;
  std::function<void(ParticleSystem&)> setUp;
  float at;
  std::vector<float> ages;  // oldest first
  bool alive;
};

const std::vector<AgesCase>& AgesCases() {
  static const std::vector<AgesCase> cases{
      {"rate: the first particle one interval after the start",
       [](ParticleSystem& s) { s.set_startLifetime(1); },
       0.5f,
       {0.4f, 0.3f, 0.2f, 0.1f, 0.0f},
       true},
      {"rate: particles die at their lifetime",
       [](ParticleSystem& s) { s.set_startLifetime(0.3f); },
       1.5f,
       {0.2f, 0.1f, 0.0f},
       true},
      {"delay: nothing before it, then emission from its end",
       [](ParticleSystem& s) {
         // Emission is timed from the end of the delay: at 0.8 s it has run for 0.3 s, with
         // particles made at 0.1, 0.2 and 0.3 of that.
         s.set_startDelay(0.5f);
         s.set_startLifetime(1);
       },
       0.8f,
       {0.2f, 0.1f, 0.0f},
       true},
      {"delay: alive while it waits",
       [](ParticleSystem& s) { s.set_startDelay(0.5f); },
       0.4f,
       {},
       true},
      {"one cycle: emission ends with the duration, particles live on",
       [](ParticleSystem& s) {
         // The last particle is made at 1.0, right at the end of the cycle. At 1.2 those from 0.8,
         // 0.9 and 1.0 remain; the one from 0.7 has reached its lifetime of 0.5 and is gone.
         s.set_loop(false);
         s.set_duration(1);
         s.set_startLifetime(0.5f);
       },
       1.2f,
       {0.4f, 0.3f, 0.2f},
       true},
      {"one cycle: dead once its last particle is",
       [](ParticleSystem& s) {
         // The last particle, made at 1.0, dies at 1.5. From then on the system is neither alive
         // nor playing, without any call to Stop.
         s.set_loop(false);
         s.set_duration(1);
         s.set_startLifetime(0.5f);
       },
       1.6f,
       {},
       false},
      {"bursts: each at its time within the cycle",
       [](ParticleSystem& s) {
         s.set_rateOverTime(0);
         s.set_startLifetime(1);
         s.set_bursts({{0, 2}, {0.5f, 1}});
       },
       0.7f,
       {0.7f, 0.7f, 0.2f},
       true},
      {"bursts: a loop fires them again each cycle",
       [](ParticleSystem& s) {
         // At 1.1 the second cycle has just fired its burst of 2, aged 0.1. The single one from
         // 0.5 is 0.6 old, and the first pair, at 1.1, is past its lifetime of 1.
         s.set_rateOverTime(0);
         s.set_duration(1);
         s.set_startLifetime(1);
         s.set_bursts({{0, 2}, {0.5f, 1}});
       },
       1.1f,
       {0.6f, 0.1f, 0.1f},
       true},
      {"bursts: a single cycle fires them once",
       [](ParticleSystem& s) {
         s.set_loop(false);
         s.set_rateOverTime(0);
         s.set_duration(1);
         s.set_startLifetime(2);
         s.set_bursts({{0, 2}});
       },
       1.5f,
       {1.5f, 1.5f},
       true},
      {"maxParticles caps the living",
       [](ParticleSystem& s) {
         // A full system skips new particles and doesn't replace old ones: those from 0.1, 0.2 and
         // 0.3 hold the three places until they die.
         s.set_maxParticles(3);
         s.set_startLifetime(10);
       },
       1.0f,
       {0.9f, 0.8f, 0.7f},
       true},
      {"lifetime 0: nothing ever lives",
       [](ParticleSystem& s) { s.set_startLifetime(0); },
       1.0f,
       {},
       true},
      {"a long loop ends up as its last lifetime's worth",
       [](ParticleSystem& s) {
         // At 100.1 the current cycle began at 100.0, where its burst and one particle from the
         // rate both fall, each 0.1 old. The ones from 99.75 are 0.35 old and dead. After some 400
         // cycles this also shows whether rounding errors build up.
         s.set_duration(0.25f);
         s.set_startLifetime(0.25f);
         s.set_bursts({{0, 1}});
         s.set_rateOverTime(4);
       },
       100.1f,
       {0.1f, 0.1f},
       true},
  };
  // The reference stays valid because the vector is a function-local static, built on the first
  // call and kept until the program ends.
  return cases;
}

TEST_F(ParticleSystemTest, AgesAtKnownTimesWhetherInFramesOrInOneSimulation) {
  for (const AgesCase& c : AgesCases()) {
    SCOPED_TRACE(c.name);
    ParticleSystem* framed = System(c.setUp);
    framed->Play();
    // Adding 0.5 rounds to the nearest frame; a plain cast could drop one when, say, 0.7f * 10
    // comes out just under 7.
    Frames(static_cast<int>(c.at * 10 + 0.5f));
    EXPECT_THAT(framed->particleAges(), Pointwise(FloatNear(1e-3f), c.ages)) << "in frames";
    EXPECT_EQ(framed->IsAlive(), c.alive);
    EXPECT_EQ(framed->isPlaying(), c.alive);

    ParticleSystem* simulated = System(c.setUp);
    // Simulate leaves a system that was not playing paused, so isPlaying is compared only for the
    // framed one.
    simulated->Simulate(c.at);
    EXPECT_THAT(simulated->particleAges(), Pointwise(FloatNear(1e-3f), c.ages)) << "simulated";
    EXPECT_EQ(simulated->IsAlive(), c.alive);
    // Without this, both systems would go on being updated during the frames of later cases.
    engine.DestroyImmediate(framed->gameObject());
    engine.DestroyImmediate(simulated->gameObject());
  }
}

TEST_F(ParticleSystemTest, SimulateWithRestartStartsOverAndKeepsAPlayingSystemPlaying) {
  ParticleSystem* system = System([](ParticleSystem& s) { s.set_startLifetime(1); });
  system->Play();
  Frames(5);
  ASSERT_EQ(system->particleCount(), 5);

  // The arguments are time, whether children take part, and whether to restart. With a time of 0
  // this is a plain rewind.
  system->Simulate(0, false, true);
  EXPECT_EQ(system->particleCount(), 0);
  EXPECT_FLOAT_EQ(system->time(), 0);
  EXPECT_TRUE(system->isPlaying()) << "a restarted playing system goes on from the start";
  Frames(2);
  EXPECT_EQ(system->particleCount(), 2);

  // The two frames since the restart stand at 0.2 s; 0.3 more gives 0.5 s and five particles, as
  // five frames would.
  system->Simulate(0.3f, false, false);
  EXPECT_EQ(system->particleCount(), 5) << "without restart it fast-forwards";
  EXPECT_NEAR(system->time(), 0.5f, 1e-4f);
}

TEST_F(ParticleSystemTest, SimulateLeavesAStoppedSystemPausedAndPlayGoesOnFromThere) {
  ParticleSystem* system = System([](ParticleSystem& s) { s.set_startLifetime(1); });
  system->Simulate(0.3f);
  EXPECT_TRUE(system->isPaused());
  EXPECT_FALSE(system->isPlaying());
  Frames(3);
  EXPECT_EQ(system->particleCount(), 3) << "paused: nothing moves";
  EXPECT_THAT(system->particleAges(), Pointwise(FloatNear(1e-4f), std::vector{0.2f, 0.1f, 0.0f}));

  // Play on a paused system resumes and doesn't restart: 0.3 s simulated plus two frames is 0.5 s,
  // with the three earlier particles still there.
  system->Play();
  Frames(2);
  EXPECT_EQ(system->particleCount(), 5);
  EXPECT_NEAR(system->time(), 0.5f, 1e-4f);
}

TEST_F(ParticleSystemTest, PauseFreezesAndStopLetsTheParticlesDie) {
  ParticleSystem* system = System([](ParticleSystem& s) { s.set_startLifetime(0.5f); });
  system->Play();
  Frames(3);
  system->Pause();
  Frames(10);
  EXPECT_EQ(system->particleCount(), 3);
  EXPECT_NEAR(system->time(), 0.3f, 1e-4f);
  EXPECT_TRUE(system->IsAlive());

  system->Play();
  Frames(1);
  EXPECT_EQ(system->particleCount(), 4);
  system->Stop();
  EXPECT_FALSE(system->isPlaying());
  EXPECT_TRUE(system->IsAlive()) << "its particles still live";
  // Particles were made at 0.1 to 0.4. Two frames after the stop it is 0.6, and the first has
  // reached its lifetime of 0.5. At 0.9 the last one goes too, and only then is the system no
  // longer alive.
  Frames(2);
  EXPECT_EQ(system->particleCount(), 3) << "stopped: no new ones, the oldest died";
  Frames(3);
  EXPECT_EQ(system->particleCount(), 0);
  EXPECT_FALSE(system->IsAlive());
  EXPECT_TRUE(system->isStopped());

  system->Play();
  system->Stop(true, ParticleSystemStopBehavior::StopEmittingAndClear);
  EXPECT_TRUE(system->isStopped());
}

TEST_F(ParticleSystemTest, ChildrenFollowTheirParentOnlyWhenAsked) {
  ParticleSystem* parent = System([](ParticleSystem& s) {
    s.set_loop(false);
    s.set_duration(0.2f);
    s.set_startLifetime(0.1f);
  });
  auto* middle = engine.CreateObject("middle", parent->transform());
  auto* child = Make<ParticleSystem>("child", middle->transform());
  // The child was added to an active object and so began playing at once. It is stopped and
  // cleared so that the checks below see only what the parent's calls do.
  child->Stop(false, ParticleSystemStopBehavior::StopEmittingAndClear);

  parent->Play(false);
  EXPECT_FALSE(child->isPlaying());
  parent->Play();
  EXPECT_TRUE(child->isPlaying()) << "a grandchild counts as a child";
  // The parent emits until 0.2 and its last particle dies at 0.3, so after 0.5 s only the child
  // keeps the group alive. The calls without an argument include children.
  Frames(5);
  EXPECT_FALSE(parent->IsAlive(false));
  EXPECT_TRUE(parent->IsAlive(true)) << "the looping child lives on";
  EXPECT_TRUE(parent->IsAlive());

  // The parent has already finished by itself, yet its Pause still reaches the child. The Stop
  // with false after it must leave the child as it is.
  parent->Pause();
  EXPECT_TRUE(child->isPaused());
  parent->Stop(false, ParticleSystemStopBehavior::StopEmittingAndClear);
  EXPECT_TRUE(child->isPaused());
  parent->Simulate(0, true, true);
  EXPECT_EQ(child->particleCount(), 0);
}

TEST_F(ParticleSystemTest, PlayOnAwakeStartsWhenTheObjectActivatesAndDeactivationClears) {
  auto* object = engine.CreateObject("fx");
  object->SetActive(false);
  auto* system = object->AddComponent<ParticleSystem>();
  // Adding the component to an inactive object doesn't awaken it, so playOnAwake has to wait for
  // the activation.
  EXPECT_FALSE(system->isPlaying());
  object->SetActive(true);
  EXPECT_TRUE(system->isPlaying());
  Frames(3);
  EXPECT_EQ(system->particleCount(), 3);

  object->SetActive(false);
  EXPECT_EQ(system->particleCount(), 0);
  EXPECT_FALSE(system->IsAlive());
  system->Play();
  EXPECT_FALSE(system->isPlaying()) << "an inactive system does not play";
}

TEST_F(ParticleSystemTest, GameTimeScaleSlowsTheSimulation) {
  ParticleSystem* system = System([](ParticleSystem&) {});
  system->Play();
  engine.time().set_timeScale(0.5);
  // Four frames at half scale are 0.2 s of game time, enough for two particles and not four.
  Frames(4);
  EXPECT_EQ(system->particleCount(), 2);
}

TEST_F(ParticleSystemTest, OutOfRangeSettingsAreRefused) {
  ParticleSystem* system = System([](ParticleSystem&) {});
  // A duration of 0 is refused, but for lifetime and rate only negative values are: the cases
  // above use 0 for both. A burst is checked in its time and in its count.
  EXPECT_THROW(system->set_duration(0), std::invalid_argument);
  EXPECT_THROW(system->set_startDelay(-1), std::invalid_argument);
  EXPECT_THROW(system->set_startLifetime(-1), std::invalid_argument);
  EXPECT_THROW(system->set_rateOverTime(-1), std::invalid_argument);
  EXPECT_THROW(system->set_maxParticles(-1), std::invalid_argument);
  EXPECT_THROW(system->set_bursts({{-1, 1}}), std::invalid_argument);
  EXPECT_THROW(system->set_bursts({{0, -1}}), std::invalid_argument);
}

}  // namespace
}  // namespace qorvale::platform
