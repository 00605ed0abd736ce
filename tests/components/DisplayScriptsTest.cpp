/*
 * Checks the display helpers from Lua, set up by a template's fields, by script assignments and by
 * direct method calls. Test data goes into bundles in the catalogue, scripts load it through
 * HotResManager and leave their objects in Lua globals, and later Eval calls read those globals
 * back. Frame runs the components in between, so some values are checked before a frame and others
 * after it. Scripts name their assets in mixed case, while the bundle entries are lower case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/DisplayTestSupport.h"
#include "components/SpriteAnimationComp.h"

namespace qorvale {
namespace {

using ::testing::HasSubstr;
using namespace testing;

class DisplayScriptsTest : public DisplayFixture {
 protected:
  // Late has no run3, so a component about to show frame 3 of Hero must fall back when it is
  // switched to Late.
  DisplayScriptsTest() {
    AddAtlas("Hero", {"run1", "run2", "run3"});
    AddAtlas("Late", {"run1", "run2"});
    AddEntry("image_icon", ePath::ePath_PersistantDataPath, {Image("item01")});
    AddResources({{"assets/temp/res/font/main", platform::AssetType::Font, Ttf(u"Main Sans")}});
    StartShell();
  }

  // Lets a test match the message of a failed script. Code that runs through gives "no error",
  // which fails a HasSubstr check on a method name; exceptions other than LuaError pass on to the
  // test.
  std::string ErrorOf(const std::string& code) {
    try {
      Run(code);
    } catch (const lua::LuaError& error) {
      return error.message();
    }
    return "no error";
  }
};

// A designer's template in a model bundle: every helper with its fields set.
constexpr const char* kHeroTemplate = R"({"name": "Hero", "children": [
  {"name": "Portrait", "components": [{"type": "RawImage"},
    {"type": "RawImageAssist", "fields": {"imageName": "Image/Icon/Item01"}}]},
  {"name": "Logo", "components": [{"type": "RawImage"},
    {"type": "RawHotTexture", "fields": {"texture_name": "logo.png"}}]},
  {"name": "Label", "components": [{"type": "Text"},
    {"type": "TextAssist", "fields": {"fontName": "Main"}}]},
  {"name": "Run", "components": [{"type": "Image"},
    {"type": "SpriteAnimationComp",
     "fields": {"atlasName": "Hero", "prefixName": "run", "framePerSecond": 0}}]}],
  "components": [{"type": "Move", "fields": {"MoveSpeed": 7}}]})";

TEST_F(DisplayScriptsTest, TemplatesInBundlesBringTheHelpersWithTheirFields) {
  WriteFile(Builtin("logo.png"), EncodeImage(2, 2));
  AddEntry("model_hero01", ePath::ePath_PersistantDataPath,
           {{"hero01.tpl", platform::AssetType::Template, ToBytes(kHeroTemplate)}});
  Run("hero = HotResManager.ReadModel('Model/Hero/Hero01/Hero01'):Instantiate()");
  // The names in the fields are expected to have become textures, a font and a sprite once this
  // one frame has run.
  Frame(0.1);
  EXPECT_EQ(Eval<std::string>("hero.transform:Find('Portrait'):GetComponent('RawImage').texture"),
            "item01");
  EXPECT_EQ(Eval<std::string>("hero.transform:Find('Logo'):GetComponent('RawImage').texture"),
            "logo");
  EXPECT_EQ(Eval<std::string>("hero.transform:Find('Label'):GetComponent('Text').font"), "main");
  EXPECT_EQ(Eval<std::string>("hero.transform:Find('Run'):GetComponent('Image').sprite"), "run1");
  EXPECT_EQ(
      Eval<std::string>("hero.transform:Find('Portrait'):GetComponent('RawImageAssist').imageName"),
      "Image/Icon/Item01");
  EXPECT_EQ(
      Eval<int>("hero.transform:Find('Run'):GetComponent('SpriteAnimationComp').framePerSecond"),
      0);
}

TEST_F(DisplayScriptsTest, ScriptsDriveTheSpriteAnimation) {
  Run(R"(
    run = SceneObject.New('Run')
    image = run:AddComponent('Image')
    anim = run:AddComponent('SpriteAnimationComp')
    rate = anim.framePerSecond
    anim.atlasName, anim.prefixName, anim.framePerSecond = 'Hero', 'run', 0
  )");
  // The rate was read before the script overwrote it, so this is the default. At 0 each LateUpdate
  // moves on by one sprite, which lets the calls below step without a Frame.
  EXPECT_EQ(Eval<int>("rate"), 12);
  Frame(0.1);
  EXPECT_EQ(Eval<std::string>("image.sprite"), "run1");
  Run("anim:LateUpdate()");
  EXPECT_EQ(Eval<std::string>("image.sprite"), "run2");
  // After run1 and run2 the component is due to show frame 3; Late lacks it, so the same update
  // goes back to frame 1.
  Run("anim:SetAtlas(HotResManager.ReadAtlas('Late')) anim:LateUpdate()");
  EXPECT_EQ(Eval<std::string>("image.sprite"), "run1") << "the new atlas has no frame 3";
  Run("anim:LateUpdate() anim:OnEnable()");
  EXPECT_EQ(Eval<std::string>("image.sprite"), "run1") << "restarted";
  // The restart left frame 2 next, so an update that still had an atlas would show run2 here.
  Run("anim:SetAtlas(nil) anim:LateUpdate()");
  EXPECT_EQ(Eval<std::string>("image.sprite"), "run1") << "no atlas: nothing moves";
  EXPECT_THAT(ErrorOf("anim:SetAtlas(HotResManager.ReadImage('Image/Icon/Item01'))"),
              HasSubstr("SetAtlas"));
}

TEST_F(DisplayScriptsTest, ScriptsSetTheNamesAndReflushTheFont) {
  Run(R"(
    label = SceneObject.New('Label')
    text = label:AddComponent('Text')
    assist = label:AddComponent('TextAssist')
    assist.fontName = 'Main'
    assist:Reflush()
    portrait = SceneObject.New('Portrait')
    raw = portrait:AddComponent('RawImage')
    portrait:AddComponent('RawImageAssist').imageName = 'Image/Icon/Item01'
  )");
  EXPECT_EQ(Eval<std::string>("text.font"), "main") << "at once, before its start";
  EXPECT_EQ(Eval<std::string>("assist.fontName"), "Main");
  Frame(0.1);
  EXPECT_EQ(Eval<std::string>("raw.texture"), "item01");
  EXPECT_EQ(Eval<std::string>("portrait:GetComponent('RawImageAssist').imageName"),
            "Image/Icon/Item01");
}

constexpr const char* kAnimatedHero = R"({"name": "Hero", "components": [{"type": "AniComp"}],
  "children": [{"name": "Body", "components": [{"type": "Animator", "fields": {"controller":
    {"layers": [{"states": [{"name": "Idle", "length": 1, "loop": true},
                            {"name": "Run", "clip": "run_loop", "length": 0.5, "loop": true}]}]}}}]}]})";

TEST_F(DisplayScriptsTest, ScriptsPlayAnimationsAndSoundsOnAModel) {
  // 1000 samples at 1000 Hz last 1 s. With the delay of 0.5 s nothing plays at first, and at 0.6 s
  // the sound is still well within its length.
  AddEntry("sound_hit", ePath::ePath_PersistantDataPath,
           {{"hit", platform::AssetType::AudioClip,
             Wav({.channels = 1, .rate = 1000, .bits = 8, .samples = Bytes(1000, 128)})}});
  AddEntry("model_hero02", ePath::ePath_PersistantDataPath,
           {{"hero02.tpl", platform::AssetType::Template, ToBytes(kAnimatedHero)}});
  // AniComp sits on the root and the Animator on the child Body. The controller has no state 'a',
  // and asking for it must leave Run playing.
  Run(R"(
    hero = HotResManager.ReadModel('Model/Hero/Hero02/Hero02'):Instantiate()
    ani = hero:GetComponent('AniComp')
    ani:UpdateAnimator()
    ani:PlayAnimation('Run')
    ani:PlayAnimation('a')
    ani:PlaySound('Hit', 0.5)
    source = hero:GetComponent('AudioSource')
  )");
  // The current name is that of the clip, run_loop, while GetLastAni gives the state name.
  EXPECT_EQ(Eval<std::string>("ani:GetCurAniName()"), "run_loop");
  EXPECT_EQ(Eval<std::string>("ani:GetLastAni()"), "Run");
  EXPECT_FLOAT_EQ(Eval<float>("ani:GetCurAniClip().length"), 0.5f);
  EXPECT_FALSE(Eval<bool>("source.isPlaying"));
  Frame(0.6);
  EXPECT_TRUE(Eval<bool>("source.isPlaying"));
  EXPECT_THAT(ErrorOf("ani:PlaySound('Hit')"), HasSubstr("PlaySound"));
}

}  // namespace
}  // namespace qorvale
