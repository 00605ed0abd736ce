/*
 * Drives AniComp on a small model and checks which animators change state, which name and clip it
 * reports, and how it plays sounds. UpdateAnimator() gathers the animators below the component,
 * and PlayAnimation() then works on that list; without a list it falls back to the first active
 * animator. Most tests therefore call UpdateAnimator() first, and those that don't are about the
 * fallback. Time moves only through Frame(), so delays and animation progress can be checked
 * exactly. The sound tests build separate speaker objects and share the one clip that the fixture
 * registers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/AniComp.h"
#include "components/DisplayTestSupport.h"
#include "platform/engine/Transform.h"
#include "platform/fx/Animator.h"
#include "platform/fx/AudioSource.h"

namespace qorvale {
namespace {

using platform::Animator;
using platform::AudioSource;
using namespace testing;

// A model: the animation component on the root, animators on a body, a weapon that has no
// run state, a hidden (inactive) cloak, and a child without any.
constexpr const char* kHero = R"({"name": "Hero", "components": [{"type": "AniComp"}], "children": [
  {"name": "Body", "components": [{"type": "Animator", "fields": {"controller": {"layers": [
    {"states": [{"name": "Idle", "length": 1, "loop": true}, {"name": "Run", "length": 0.5, "loop": true},
                {"name": "Attack", "length": 0.8}]}]}}}]},
  {"name": "Weapon", "components": [{"type": "Animator", "fields": {"controller": {"layers": [
    {"states": [{"name": "Idle", "length": 1, "loop": true}, {"name": "Attack", "length": 0.8}]}]}}}]},
  {"name": "Cloak", "active": false, "components": [{"type": "Animator", "fields": {"controller": {"layers": [
    {"states": [{"name": "Idle", "length": 1, "loop": true}, {"name": "Run", "length": 0.5}]}]}}}]},
  {"name": "Shadow"}]})";

class AniCompTest : public DisplayFixture {
 protected:
  AniCompTest() {
    // 1000 samples at 1000 Hz make a clip of one second, and 128 is silence in unsigned 8-bit
    // audio. The entry and the clip are in lower case, while the tests ask for "Hit".
    AddEntry("sound_hit", ePath::ePath_PersistantDataPath,
             {{"hit", platform::AssetType::AudioClip,
               Wav({.channels = 1, .rate = 1000, .bits = 8, .samples = Bytes(1000, 128)})}});
    hero_ = Make(kHero);
    ani_ = hero_->GetComponent<AniComp>();
    Frame(0.1);
  }

  // Dereferences without a check, so the child has to exist and carry an Animator: "Shadow" has
  // none, and a destroyed child can't be asked. Find() also reaches the inactive Cloak.
  Animator& AnimatorOf(const std::string& child) {
    return *hero_->transform()->Find(child)->gameObject()->GetComponent<Animator>();
  }
  std::string StateOf(const std::string& child) {
    return AnimatorOf(child).GetCurrentAnimatorStateInfo(0).name;
  }
  // The order Body, Weapon, Cloak is the one that the expected lists below use.
  std::vector<std::string> States() {
    return {StateOf("Body"), StateOf("Weapon"), StateOf("Cloak")};
  }

  platform::SceneObject* hero_ = nullptr;
  AniComp* ani_ = nullptr;
};

TEST_F(AniCompTest, UpdateAnimatorGathersInactiveAnimatorsToo) {
  ani_->UpdateAnimator();
  ASSERT_EQ(ani_->animators.size(), 3u);
  EXPECT_EQ(ani_->animators[0].Get(), &AnimatorOf("Body"));
  // Index 2 being the Cloak shows that the list follows child order and that inactive children
  // count.
  EXPECT_EQ(ani_->animators[2].Get(), &AnimatorOf("Cloak"));
}

TEST_F(AniCompTest, PlayAnimationPlaysOnTheGatheredAnimatorsThatHaveTheState) {
  ani_->UpdateAnimator();
  // The rows run in order on one model, so each expects the states that the row before it left.
  // "Run" leaves the Weapon idle, which lacks that state, and the Cloak idle, which has it but is
  // inactive. "a", "跑" and a missing name change nothing, not even the last name; "跑" is one
  // character but three bytes in UTF-8. "Jump" is remembered although no animator has it.
  const struct {
    std::optional<std::string> name;
    std::vector<std::string> states;
    std::string last;
  } cases[] = {
      {"Run", {"Run", "Idle", "Idle"}, "Run"},
      {"Attack", {"Attack", "Attack", "Idle"}, "Attack"},
      {"a", {"Attack", "Attack", "Idle"}, "Attack"},
      {"跑", {"Attack", "Attack", "Idle"}, "Attack"},
      {std::nullopt, {"Attack", "Attack", "Idle"}, "Attack"},
      {"Jump", {"Attack", "Attack", "Idle"}, "Jump"},
      {"Idle", {"Idle", "Idle", "Idle"}, "Idle"},
  };
  for (const auto& c : cases) {
    ani_->PlayAnimation(c.name);
    EXPECT_EQ(States(), c.states) << c.name.value_or("nil");
    EXPECT_EQ(ani_->GetLastAni(), c.last) << c.name.value_or("nil");
  }
  EXPECT_THAT(Complaints(), ::testing::IsEmpty()) << "only animators that have the state are asked";
}

TEST_F(AniCompTest, PlayAnimationStartsTheStateOver) {
  ani_->UpdateAnimator();
  ani_->PlayAnimation("Run");
  Frame(0.2);
  // Run lasts 0.5 s, so a frame of 0.2 s brings it to 0.2 / 0.5 = 0.4. Playing it again sets it
  // back to 0 instead of letting it go on.
  EXPECT_NEAR(AnimatorOf("Body").GetCurrentAnimatorStateInfo(0).normalizedTime, 0.4, 1e-4);
  ani_->PlayAnimation("Run");
  EXPECT_EQ(AnimatorOf("Body").GetCurrentAnimatorStateInfo(0).normalizedTime, 0);
}

TEST_F(AniCompTest, WithoutGatheredAnimatorsTheFirstActiveOnePlays) {
  ani_->PlayAnimation("Attack");
  EXPECT_THAT(States(), ::testing::ElementsAre("Attack", "Idle", "Idle"));
  // With the Body inactive, the Weapon becomes the first active animator and takes the next call.
  hero_->transform()->Find("Body")->gameObject()->SetActive(false);
  ani_->PlayAnimation("Attack");
  EXPECT_EQ(StateOf("Weapon"), "Attack");
  EXPECT_TRUE(ani_->animators.empty()) << "nothing is gathered by playing";
}

TEST_F(AniCompTest, OnAnInactiveObjectTheNameIsOnlyRemembered) {
  ani_->UpdateAnimator();
  hero_->SetActive(false);
  ani_->PlayAnimation("Attack");
  EXPECT_EQ(ani_->GetLastAni(), "Attack");
  EXPECT_THAT(States(), ::testing::ElementsAre("Idle", "Idle", "Idle"));
  EXPECT_THAT(Complaints(), ::testing::IsEmpty());
}

TEST_F(AniCompTest, AnAnimatorThatIsGoneIsPassedOver) {
  ani_->UpdateAnimator();
  engine().DestroyImmediate(hero_->transform()->Find("Weapon")->gameObject());
  ani_->PlayAnimation("Attack");
  ASSERT_EQ(ani_->animators.size(), 3u);
  // A destroyed animator keeps its place in the list as an entry that tests false, so the size
  // stays 3 and loops over the list have to skip it.
  EXPECT_FALSE(ani_->animators[1]);
  EXPECT_EQ(StateOf("Body"), "Attack");
}

TEST_F(AniCompTest, TheCurrentClipComesFromTheFirstAnimatorElseTheLastName) {
  // No animator has "Jump", so the name can only come from what was remembered, and there is no
  // clip to go with it.
  ani_->PlayAnimation("Jump");
  EXPECT_EQ(ani_->GetCurAniName(), "Jump") << "nothing gathered";
  EXPECT_EQ(ani_->GetCurAniClip(), nullptr);
  ani_->UpdateAnimator();
  ani_->PlayAnimation("Run");
  EXPECT_EQ(ani_->GetCurAniName(), "Run");
  ASSERT_NE(ani_->GetCurAniClip(), nullptr);
  EXPECT_FLOAT_EQ(ani_->GetCurAniClip()->length(), 0.5f);
  // This removes the first gathered animator. The name would be "Run" either way, so it is the
  // null clip that shows the fallback.
  engine().DestroyImmediate(hero_->transform()->Find("Body")->gameObject());
  EXPECT_EQ(ani_->GetCurAniName(), "Run") << "the first one is gone: the last name";
  EXPECT_EQ(ani_->GetCurAniClip(), nullptr);
}

TEST_F(AniCompTest, AnAnimatorWithoutAControllerPlaysNothing) {
  auto* bare = engine().CreateObject("Bare", hero_->transform());
  // Moves the new child ahead of the Body, so that the animator without a controller is gathered
  // first and is the one that the current name and clip are asked from.
  bare->transform()->SetSiblingIndex(0);
  bare->AddComponent<Animator>();
  ani_->UpdateAnimator();
  ani_->PlayAnimation("Run");
  EXPECT_EQ(StateOf("Body"), "Run");
  EXPECT_EQ(ani_->GetCurAniName(), "Run") << "the first animator plays nothing";
  EXPECT_EQ(ani_->GetCurAniClip(), nullptr);
}

TEST_F(AniCompTest, PlaySoundStartsAfterItsDelay) {
  // In the first row the frames add up to 0.3, 0.45 and 0.55 s, so the 0.5 s delay has passed only
  // at the third. A delay of zero or less starts the sound within the call. The one-second clip is
  // longer than the frames that follow, so it is still playing at the end.
  const struct {
    float delay;
    std::vector<double> frames;
    std::vector<bool> playing;  // right after PlaySound, then after each frame
  } cases[] = {
      {0.5f, {0.3, 0.15, 0.1}, {false, false, false, true}},
      {0, {0.3}, {true, true}},
      {-1, {0.3}, {true, true}},
  };
  for (const auto& c : cases) {
    auto* speaker = Make(R"({"name": "Speaker", "components": [{"type": "AniComp"}]})");
    speaker->GetComponent<AniComp>()->PlaySound("Hit", c.delay);
    // The speaker was made without an AudioSource, so PlaySound has to add one, even while the
    // sound is still waiting.
    auto* source = speaker->GetComponent<AudioSource>();
    ASSERT_NE(source, nullptr);
    std::vector<bool> playing{source->isPlaying()};
    for (double seconds : c.frames) {
      Frame(seconds);
      playing.push_back(source->isPlaying());
    }
    EXPECT_EQ(playing, c.playing) << c.delay;
    engine().DestroyImmediate(speaker);
  }
}

TEST_F(AniCompTest, PlaySoundSetsTheSourceUpForAOneShotAtTheModel) {
  // The source starts with values that differ from the expected ones, so each check below shows
  // that PlaySound has set the field.
  auto* speaker = Make(R"({"name": "Speaker", "components": [{"type": "AniComp"},
      {"type": "AudioSource", "fields": {"volume": 0.3, "loop": true, "spread": 10}}]})");
  auto* source = speaker->GetComponent<AudioSource>();
  speaker->GetComponent<AniComp>()->PlaySound("Hit", 0);
  EXPECT_EQ(speaker->GetComponent<AudioSource>(), source) << "the source it has is used";
  EXPECT_EQ(source->clip()->name(), "hit");
  EXPECT_FLOAT_EQ(source->volume(), 1);
  EXPECT_FLOAT_EQ(source->spread(), 360);
  EXPECT_EQ(source->rolloffMode, platform::AudioRolloffMode::Linear);
  EXPECT_FALSE(source->loop);
  EXPECT_FLOAT_EQ(source->time(), 0);
  // Longer than the one-second clip, so a source that still looped would be playing here.
  Frame(1.1);
  EXPECT_FALSE(source->isPlaying()) << "played once";
}

TEST_F(AniCompTest, PlaySoundOfAMissingSoundLeavesANewSourceSilent) {
  auto* speaker = Make(R"({"name": "Speaker", "components": [{"type": "AniComp"}]})");
  speaker->GetComponent<AniComp>()->PlaySound("Nope", 0);
  auto* source = speaker->GetComponent<AudioSource>();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->clip(), nullptr);
  EXPECT_FALSE(source->playOnAwake) << "not playing on creation";
  // The second call is checked through the same pointer, so it has to use the source that the
  // failed call left.
  speaker->GetComponent<AniComp>()->PlaySound("Hit", 0);
  EXPECT_TRUE(source->isPlaying());
}

}  // namespace
}  // namespace qorvale
