/*
 * Checks how animator controllers are read from JSON and how an Animator plays their states.
 * Hero() puts the kHero controller on a fresh object; a test then steps the fixture's 0.1 s frames
 * and reads back normalized time, which is the clip time played divided by the clip's length. The
 * expected numbers follow from the lengths and speeds in kHero, so changing that text changes
 * them. A refused Play is checked through the last log line and, where there is a state, through
 * that state staying as it was.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FxFixture.h"
#include "platform/assets/AnimatorController.h"
#include "platform/fx/Animator.h"

namespace qorvale::platform {
namespace {

using ::testing::HasSubstr;

// The text is parsed here, before FromJson sees it, so malformed JSON would throw nlohmann's own
// exception and not an AssetError. Descriptions passed in must be well-formed JSON.
std::shared_ptr<const RuntimeAnimatorController> Controller(const std::string& description) {
  return RuntimeAnimatorController::FromJson("hero", nlohmann::json::parse(description));
}

// Idle (2 s, looping, default) and Attack (0.5 s, twice as fast) on the base layer; Blink on
// a second one.
constexpr const char* kHero = R"({"layers": [
  {"defaultState": "Idle", "states": [
    {"name": "Attack", "clip": "hero_attack", "length": 0.5, "speed": 2},
    {"name": "Idle", "clip": "hero_idle", "length": 2, "loop": true},
    {"name": "Attack2", "clip": "hero_attack", "length": 0.5}]},
  {"name": "Face", "states": [{"name": "Blink", "length": 1}]}]})";

class AnimatorTest : public testing::FxFixture {
 protected:
  // The controller is set once the component already sits on an active object, so these tests also
  // show that layers start at their default state when the controller comes late.
  Animator* Hero() {
    auto* animator = Make<Animator>("hero");
    animator->set_runtimeAnimatorController(Controller(kHero));
    return animator;
  }
  static float Time(const Animator& a, int layer = 0) {
    return a.GetCurrentAnimatorStateInfo(layer).normalizedTime;
  }
};

TEST_F(AnimatorTest, ControllerLayersStatesAndSharedClips) {
  const auto controller = Controller(kHero);
  ASSERT_EQ(controller->layers().size(), 2u);
  EXPECT_EQ(controller->layers()[0].name, "Base Layer");
  EXPECT_EQ(controller->layers()[1].name, "Face");
  // Idle is second in the list, so reaching it shows that defaultState is looked up by name and
  // kept as an index.
  EXPECT_EQ(controller->layers()[0].states[controller->layers()[0].defaultState].name, "Idle");
  EXPECT_EQ(controller->layers()[1].defaultState, 0u) << "the first state by default";
  // Four states give three clips: Attack and Attack2 share hero_attack, Idle has hero_idle, and
  // Blink names no clip and so gets one of its own.
  ASSERT_EQ(controller->animationClips().size(), 3u) << "hero_attack once";
  EXPECT_EQ(controller->layers()[0].states[0].clip, controller->layers()[0].states[2].clip);
  EXPECT_EQ(controller->layers()[1].states[0].clip->name(), "Blink") << "named as its state";
}

TEST_F(AnimatorTest, BadControllersSayWhatIsWrong) {
  struct Case {
    const char* description;
    const char* error;
  };
  // States may share a clip name only if they agree on its length: 'c' with 1 and 2 is refused,
  // while the two 0.5 entries for hero_attack in kHero pass. Unknown keys are errors too, so the
  // state with 'lenght' fails although its 'length' is valid.
  const std::vector<Case> cases{
      {R"({})", "needs 'layers'"},
      {R"({"layers": []})", "at least one layer"},
      {R"({"layers": [{"states": []}]})", "at least one state"},
      {R"({"layers": [{"states": [{"name": "A"}]}]})",
       "state 'A' of layer 'Base Layer' needs 'length'"},
      {R"({"layers": [{"states": [{"name": "A", "length": -1}]}]})", "0 or more"},
      {R"({"layers": [{"states": [{"name": "A", "length": 1}, {"name": "A", "length": 1}]}]})",
       "two states named 'A'"},
      {R"({"layers": [{"defaultState": "B", "states": [{"name": "A", "length": 1}]}]})",
       "the default state 'B'"},
      {R"({"layers": [{"states": [{"name": "A", "clip": "c", "length": 1},
                                 {"name": "B", "clip": "c", "length": 2}]}]})",
       "clip 'c' is named elsewhere"},
      {R"({"layers": [{"states": [{"name": "A", "length": 1, "lenght": 2}]}]})", "no key 'lenght'"},
      {R"({"layer": []})", "no key 'layer'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Only AssetError is caught. An exception of another type leaves the loop and fails the test,
    // so the type is checked along with the text.
    try {
      Controller(c.description);
      ADD_FAILURE() << "accepted";
    } catch (const AssetError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.error));
    }
  }
  // This goes through Parse, which takes raw bytes, because Controller would fail in its own JSON
  // parsing first. Parse has to turn the syntax error into an AssetError.
  const std::string text = "not json";
  EXPECT_THROW(
      RuntimeAnimatorController::Parse(
          "hero.controller", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
      AssetError);
}

TEST_F(AnimatorTest, LayersStartAtTheirDefaultStateAndAdvanceWithGameTimeAndSpeed) {
  Animator* animator = Hero();
  EXPECT_EQ(animator->GetCurrentAnimatorStateInfo(0).name, "Idle");
  EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(1).IsName("Blink"));
  Frames(5);
  EXPECT_NEAR(Time(*animator), 0.25f, 1e-4f) << "0.5 s of a 2 s clip";
  EXPECT_NEAR(Time(*animator, 1), 0.5f, 1e-4f);

  // Speed 2 and time scale 0.5 cancel out, so ten frames play 1 s of the 2 s clip: 0.25 + 0.5 =
  // 0.75.
  animator->set_speed(2);
  engine.time().set_timeScale(0.5);
  Frames(10);
  EXPECT_NEAR(Time(*animator), 0.75f, 1e-4f) << "speed and time scale both count";

  const auto info = animator->GetCurrentAnimatorStateInfo(0);
  EXPECT_FLOAT_EQ(info.length, 2);
  EXPECT_TRUE(info.loop);
  Frames(20);
  EXPECT_NEAR(Time(*animator), 1.75f, 1e-4f) << "a looping state counts on past 1";
}

TEST_F(AnimatorTest, PlaySwitchesTheStateAndItsClip) {
  Animator* animator = Hero();
  Frames(3);
  animator->Play("Attack", 0, 0);
  auto clips = animator->GetCurrentAnimatorClipInfo(0);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].clip->name(), "hero_attack");
  EXPECT_FLOAT_EQ(clips[0].clip->length(), 0.5f);
  EXPECT_FLOAT_EQ(Time(*animator), 0) << "from the start";
  // One frame is 0.1 s, doubled by the state's speed to 0.2 s of a 0.5 s clip, hence 0.4.
  Frames(1);
  EXPECT_NEAR(Time(*animator), 0.4f, 1e-4f) << "the state's own speed doubles it";

  animator->Play("Blink");
  EXPECT_EQ(animator->GetCurrentAnimatorStateInfo(1).name, "Blink") << "layer -1 finds it";
  EXPECT_EQ(animator->GetCurrentAnimatorStateInfo(0).name, "Attack");
  animator->Play("Idle", 0, 0.5f);
  EXPECT_FLOAT_EQ(Time(*animator), 0.5f);

  // With an explicit layer there is no search of the others: Blink exists on layer 1, yet the call
  // only logs and leaves layer 0 in Idle.
  animator->Play("Blink", 0);
  EXPECT_EQ(animator->GetCurrentAnimatorStateInfo(0).name, "Idle") << "not on layer 0";
  EXPECT_THAT(LastLine(), HasSubstr("Animator.Play 'Blink' on hero: no such state on layer 0"));
  EXPECT_TRUE(animator->HasState(1, "Blink"));
  EXPECT_FALSE(animator->HasState(0, "Blink"));
  // A layer index past the end is an ordinary question with an empty answer, not an error.
  EXPECT_FALSE(animator->HasState(2, "Idle"));
  EXPECT_TRUE(animator->GetCurrentAnimatorClipInfo(2).empty());
  EXPECT_EQ(animator->GetLayerName(1), "Face");
}

TEST_F(AnimatorTest, InactiveOrDisabledAnimatorsStandStillAndStartOverWhenBack) {
  Animator* animator = Hero();
  Frames(2);
  animator->set_enabled(false);
  Frames(5);
  EXPECT_NEAR(Time(*animator), 0.1f, 1e-4f);
  animator->Play("Attack");
  EXPECT_EQ(animator->GetCurrentAnimatorStateInfo(0).name, "Idle") << "not played while off";
  EXPECT_THAT(LastLine(), HasSubstr("the animator is not active"));

  animator->set_enabled(true);
  EXPECT_FLOAT_EQ(Time(*animator), 0) << "back at the default state's start";
  // No frame runs between this Play and the deactivation, so the kept time is 0, and the five
  // frames spent inactive must not add to it.
  animator->Play("Attack");
  animator->keepAnimatorStateOnDisable = true;
  animator->gameObject()->SetActive(false);
  Frames(5);
  animator->gameObject()->SetActive(true);
  EXPECT_EQ(animator->GetCurrentAnimatorStateInfo(0).name, "Attack") << "kept";
  EXPECT_FLOAT_EQ(Time(*animator), 0);
}

TEST_F(AnimatorTest, WithoutControllerThereIsNothingToPlay) {
  auto* animator = Make<Animator>("empty");
  animator->Play("Idle");
  EXPECT_THAT(LastLine(), HasSubstr("has no controller"));
  EXPECT_EQ(animator->layerCount(), 0);
  EXPECT_EQ(animator->GetCurrentAnimatorStateInfo(0).name, "");
  EXPECT_TRUE(animator->GetCurrentAnimatorClipInfo(0).empty());
  Frames(2);
}

}  // namespace
}  // namespace qorvale::platform
