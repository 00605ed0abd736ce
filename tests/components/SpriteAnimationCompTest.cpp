/*
 * Checks which sprite SpriteAnimationComp puts on its Image frame by frame, and what it writes to
 * the console when its setup is incomplete. Objects come from templates, so the fields are in
 * place before the start, and the manual clock gives each frame a chosen length. Sprite names are
 * the prefix plus a number from 1, and m_nCurIndex holds the number to show next, so it normally
 * runs ahead of the visible sprite.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/DisplayTestSupport.h"
#include "components/SpriteAnimationComp.h"
#include "platform/ui/Widgets.h"

namespace qorvale {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

class SpriteAnimationCompTest : public DisplayFixture {
 protected:
  // Late lacks both run1, where the animation begins, and run4, which Hero has, so the tests can
  // reach a missing first and a missing later frame.
  SpriteAnimationCompTest() {
    AddAtlas("Hero", {"run1", "run2", "run3", "run4", "idle1"});
    AddAtlas("Late", {"run2", "run3"});
  }

  // The fields text is the inside of a JSON object, without its braces.
  platform::SceneObject* MakeAnimation(const std::string& fields, bool withImage = true) {
    return Make(std::string(R"({"name": "Anim", "components": [)") +
                (withImage ? R"({"type": "Image"}, )" : "") +
                R"({"type": "SpriteAnimationComp", "fields": {)" + fields + "}}]}");
  }

  // The sprite shown after each frame of these lengths.
  std::vector<std::string> Shown(platform::SceneObject* object, const std::vector<double>& frames) {
    // Needs an object with an Image. A sprite that did not change is listed again, so the result
    // has one entry for each frame length.
    std::vector<std::string> shown;
    for (double seconds : frames) {
      Frame(seconds);
      shown.push_back(object->GetComponent<platform::Image>()->sprite());
    }
    return shown;
  }
};

constexpr double kTwelfth = 1.0 / 12;

TEST_F(SpriteAnimationCompTest, FramesFollowTheRateAndSkipWhatAStallMissed) {
  // At 8 per second the period is 0.125 s. A first frame of 0.1875 shows run1 and keeps 0.0625, so
  // 0.0625 more brings run2; 0.3125 is two and a half periods, shows run1 and drops the rest, so
  // run2 needs two more frames of 0.0625. At 0 or below, each frame moves on whatever its length.
  const struct {
    const char* name;
    std::string fields;
    std::vector<double> frames;
    std::vector<std::string> shown;
  } cases[] = {
      {"one frame a twelfth",
       R"("atlasName": "Hero", "prefixName": "run")",
       {kTwelfth, kTwelfth, kTwelfth, kTwelfth, kTwelfth, kTwelfth},
       {"run1", "run2", "run3", "run4", "run1", "run2"}},
      {"two frames a twelfth",
       R"("atlasName": "Hero", "prefixName": "run")",
       {kTwelfth / 2, kTwelfth / 2, kTwelfth / 2, kTwelfth / 2, kTwelfth / 2},
       {"", "run1", "run1", "run2", "run2"}},
      {"a stall of a second",
       R"("atlasName": "Hero", "prefixName": "run")",
       {kTwelfth, 1.0, kTwelfth, kTwelfth},
       {"run1", "run2", "run3", "run4"}},
      {"a frame late by half keeps the half",
       R"("atlasName": "Hero", "prefixName": "run", "framePerSecond": 8)",
       {0.1875, 0.0625},
       {"run1", "run2"}},
      {"a frame late by one and a half drops it",
       R"("atlasName": "Hero", "prefixName": "run", "framePerSecond": 8)",
       {0.3125, 0.0625, 0.0625},
       {"run1", "run1", "run2"}},
      {"framePerSecond 0",
       R"("atlasName": "Hero", "prefixName": "run", "framePerSecond": 0)",
       {0.01, 0.5, 0.01, 0.01, 0.01},
       {"run1", "run2", "run3", "run4", "run1"}},
      {"a negative framePerSecond",
       R"("atlasName": "Hero", "prefixName": "run", "framePerSecond": -5)",
       {0.01, 0.01},
       {"run1", "run2"}},
      {"a single frame",
       R"("atlasName": "Hero", "prefixName": "idle", "framePerSecond": 10)",
       {0.1, 0.1, 0.1},
       {"idle1", "idle1", "idle1"}},
      {"an atlas without frame 1",
       R"("atlasName": "Late", "prefixName": "run")",
       {kTwelfth, kTwelfth, kTwelfth},
       {"", "", ""}},
  };
  for (const auto& c : cases) {
    // Earlier lines go, so the check of Complaints covers this case alone.
    console.clear();
    auto* anim = MakeAnimation(c.fields);
    EXPECT_EQ(Shown(anim, c.frames), c.shown) << c.name;
    EXPECT_THAT(Complaints(), IsEmpty()) << c.name;
    engine().Destroy(anim);
  }
}

TEST_F(SpriteAnimationCompTest, AnAtlasWithoutFrameOneNeverMovesOn) {
  auto* anim = MakeAnimation(R"("atlasName": "Late", "prefixName": "run")");
  Shown(anim, {kTwelfth, kTwelfth, kTwelfth});
  // Three periods went by, yet the index was not raised, because frame 1 was not found.
  EXPECT_EQ(anim->GetComponent<SpriteAnimationComp>()->m_nCurIndex, 1);
}

TEST_F(SpriteAnimationCompTest, EnablingRestartsAtTheFirstFrameAtOnce) {
  auto* anim = MakeAnimation(R"("atlasName": "Hero", "prefixName": "run")");
  Shown(anim, {kTwelfth, kTwelfth, kTwelfth});
  auto* comp = anim->GetComponent<SpriteAnimationComp>();
  // No frame runs between here and the next two checks: enabling shows run1 itself and leaves 2 as
  // next.
  comp->set_enabled(false);
  comp->set_enabled(true);
  EXPECT_EQ(anim->GetComponent<platform::Image>()->sprite(), "run1");
  EXPECT_EQ(comp->m_nCurIndex, 2);
  EXPECT_THAT(Shown(anim, {kTwelfth}), ElementsAre("run2"));
}

TEST_F(SpriteAnimationCompTest, SetAtlasSwapsTheFramesInPlace) {
  auto* anim = MakeAnimation(R"("atlasName": "Hero", "prefixName": "run")");
  Shown(anim, {kTwelfth});
  auto* comp = anim->GetComponent<SpriteAnimationComp>();
  comp->SetAtlas(HotResManager::ReadAtlas("Late"));
  // The index carries over at 2, hence run2 and run3; then neither 4 nor 1 is found and the image
  // keeps run3.
  EXPECT_THAT(Shown(anim, {kTwelfth, kTwelfth, kTwelfth}), ElementsAre("run2", "run3", "run3"))
      << "frame 4 is missing: back to 1, which this atlas lacks";
  comp->SetAtlas(nullptr);
  EXPECT_THAT(Shown(anim, {kTwelfth}), ElementsAre("run3")) << "no atlas: nothing moves";
}

TEST_F(SpriteAnimationCompTest, StartWarnsOfWhatIsMissing) {
  const struct {
    std::string fields;
    bool withImage;
    std::string complaint;
  } cases[] = {
      {R"("prefixName": "run")", true, "warning: SpriteAnimationComp.Start 未填必要信息 Anim"},
      {R"("atlasName": "Hero")", true, "warning: SpriteAnimationComp.Start 未填必要信息 Anim"},
      {R"("atlasName": "Nope", "prefixName": "run")", true,
       "warning: SpriteAnimationComp.Start 找不到对应图集 Anim Nope"},
      {R"("atlasName": "Hero", "prefixName": "run")", false,
       "warning: SpriteAnimationComp.Start 找不到图像组件 Anim"},
  };
  for (const auto& c : cases) {
    console.clear();
    auto* anim = MakeAnimation(c.fields, c.withImage);
    // Two periods pass and the match below allows a single line, so the warning must come once and
    // not with each frame.
    Frame(kTwelfth);
    Frame(kTwelfth);
    EXPECT_THAT(Complaints(), ElementsAre(c.complaint)) << c.fields;
    engine().Destroy(anim);
  }
}

}  // namespace
}  // namespace qorvale
