/*
 * Drives the loading screen of the first scene frame by frame: the start of the boot with and
 * without a logo, the message box, the progress bar and the rotation of background pictures. Load
 * builds a new runtime with a manual clock, loads the scene and finds the screen component, so a
 * test calls it before touching `screen`. Time advances through Tick, which makes frame counts
 * stand for seconds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot/Bootstrap.h"
#include "boot/FirstScene.h"
#include "boot/ScreenFitting.h"
#include "core/ShellSettings.h"
#include "script/Helper.h"
#include "support/ShellFixture.h"

namespace qorvale {
namespace {

using ::testing::Contains;

class ScreenFittingTest : public testing::ShellFixture {
 protected:
  void Load(bool fadeLogo) {
    // The old runtime is destroyed first; assigning the new one directly would construct it while
    // the old one still existed.
    runtime.reset();
    platform::Config config;
    config.persistentDataPath = dir.path() / "p";
    config.fadeLogo = fadeLogo;
    runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
    core::ShellSettings settings;
    // With hot update off, the boot can start without an update phase before it.
    settings.hotUpdate = false;
    core::InstallSettings(*runtime, std::move(settings));
    // At ten frames a second a tick is worth 0.1 s, which the loops below rely on: 15 ticks are
    // 1.5 s.
    engine().time().set_targetFrameRate(10);
    // Connected before the scene loads, so messages logged during loading are captured too.
    runtime->engine().console().logMessageReceived().Connect(
        [this](const std::string& m, const std::string&, platform::LogType t) {
          console.push_back(std::string(platform::LogTypeName(t)) + ": " + m);
        });
    RegisterFirstScene(engine());
    engine().LoadScene(kFirstSceneName);
    screen = engine().Find("LoadingScreen")->GetComponent<ScreenFitting>();
  }
  bool BootActive() { return Helper::mainLogicObj()->activeSelf(); }
  // Points into the loaded scene and is not owned; it is valid until Load replaces the runtime.
  ScreenFitting* screen = nullptr;
};

TEST_F(ScreenFittingTest, WithoutLogoTheBootStartsOnTheFirstFrame) {
  Load(false);
  EXPECT_FALSE(BootActive());
  EXPECT_TRUE(screen->loadingObj->activeSelf());
  engine().Tick();
  EXPECT_TRUE(BootActive());
  EXPECT_FALSE(screen->selfComps[0]->activeSelf());
  EXPECT_TRUE(screen->selfComps[3]->activeSelf());
  EXPECT_EQ(screen->msgBoxBtn1Text->text(), "确定");
}

TEST_F(ScreenFittingTest, LogoHoldsForFourAndAHalfSecondsAndFades) {
  Load(true);
  engine().Tick();  // the first frame fixes the start of the logo phase
  // Stops at about 4.3 s, inside the fade but short of its end, so the boot must still be waiting
  // and the logo object still active.
  while (engine().time().unscaledTime() < 4.3) {
    engine().Tick();
    EXPECT_FALSE(BootActive()) << "at " << engine().time().unscaledTime();
    EXPECT_TRUE(screen->selfComps[0]->activeSelf());
  }
  const float alpha = screen->selfComps[0]->GetComponent<platform::Image>()->color().a;
  EXPECT_GT(alpha, 0.0f);
  EXPECT_LT(alpha, 1.0f) << "fading between 4.0 and 4.5 s";
  // The limit lies a little beyond 4.5 s, so the exact frame in which the fade ends does not
  // matter.
  while (engine().time().unscaledTime() < 4.75) {
    engine().Tick();
  }
  EXPECT_TRUE(BootActive());
  EXPECT_FALSE(screen->selfComps[0]->activeSelf());
  EXPECT_TRUE(screen->m_isInited);
}

TEST_F(ScreenFittingTest, MessageBoxKeepsTheFirstTextAndTheAnswerOutlivesTheBox) {
  Load(false);
  screen->ShowMsgBox("first", 2);
  EXPECT_TRUE(screen->msgBoxObj->activeSelf());
  EXPECT_TRUE(screen->msgBoxBtn1->gameObject()->activeSelf());
  screen->msgBoxBtn1->Click();
  EXPECT_EQ(screen->GetMsgBoxSel(), 1);
  EXPECT_FALSE(screen->msgBoxObj->activeSelf());
  EXPECT_EQ(screen->GetMsgBoxSel(), 1) << "the answer stays until the next box";

  screen->ShowMsgBox("second", 1);
  // Opening a box resets the answer of the previous one from 1 to 0, so an old click cannot be
  // taken for a new answer.
  EXPECT_EQ(screen->GetMsgBoxSel(), 0);
  // The box with "second" is still open, so this call must not replace its text.
  screen->ShowMsgBox("third", 1);
  EXPECT_EQ(screen->msgBoxText->text(), "second");
  screen->HideMsgBox();
  // Hiding the box without a click leaves the answer at 0.
  EXPECT_EQ(screen->GetMsgBoxSel(), 0);
}

TEST_F(ScreenFittingTest, TipsBarAndBarText) {
  Load(false);
  engine().Tick();
  screen->SetTipsText("tip");
  screen->SetBarRate(0.25);
  screen->SetBarText("1.50K/3.00M");
  EXPECT_EQ(screen->textLabel->text(), "tip");
  EXPECT_FLOAT_EQ(screen->loadingBar->value(), 0.25f);
  EXPECT_EQ(screen->transform()
                ->Find("Sld_ProgressBar/Txt_BarTip")
                ->gameObject()
                ->GetComponent<platform::Text>()
                ->text(),
            "1.50K/3.00M");
  screen->SetBarActive(false);
  EXPECT_FALSE(screen->loadingBar->gameObject()->activeSelf());
}

TEST_F(ScreenFittingTest, PictureRotationNeedsTwoNamesAndTheirCatalogueEntries) {
  Load(false);
  screen->loadingPicChangeInterval = 1;
  screen->loadingPicList = {"bg1"};
  // The names have no catalogue entry here, so an attempted change shows up as one error line, and
  // counting those lines counts the changes.
  const auto pictureErrors = [this] {
    return std::count_if(console.begin(), console.end(), [](const std::string& line) {
      return line.find("version里找不到") != std::string::npos;
    });
  };
  // Thirty ticks are 3 s, several intervals long, so a change with a single name would have had
  // time to happen.
  for (int i = 0; i < 30; ++i) {
    engine().Tick();
  }
  EXPECT_EQ(pictureErrors(), 0) << "one name never changes the picture";
  screen->loadingPicList = {"bg1", "bg2"};
  for (int i = 0; i < 15; ++i) {
    engine().Tick();
  }
  EXPECT_EQ(pictureErrors(), 1) << "one change in 1.5 s at an interval of 1 s";
  EXPECT_THAT(console, Contains(::testing::StartsWith("error: version里找不到image_bg")));
}

}  // namespace
}  // namespace qorvale
