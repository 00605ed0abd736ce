/*
 * Builds scene objects from JSON component lists, runs one frame and compares what the widget then
 * shows, and the exact list of logged complaints, with what is expected. One fixture serves the
 * helpers that fill an empty image or text from loaded resources, the other a component that reads
 * an image file from the built-in folder. In both, the order is resources or files first, then
 * Make, then Frame, because the checks look at what the components did during that frame. The
 * tests on gating set global values first and check which messages still reach the console.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "components/DisplayTestSupport.h"
#include "components/WidgetFillers.h"
#include "core/GameGlobal.h"
#include "core/SharedValues.h"
#include "platform/ui/Widgets.h"

namespace qorvale {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

class WidgetFillersTest : public DisplayFixture {
 protected:
  WidgetFillersTest() {
    // The cases ask for "Image/Icon/Item01" and expect "item01" from the entry "image_icon", so
    // these lower-case names must stay in step with the mixed-case path in the tables.
    AddEntry("image_icon", ePath::ePath_PersistantDataPath, {Image("item01")});
    // The text is expected to show "main", the last part of the asset path. Neither the requested
    // "Main" nor the face name "Main Sans" is what ends up in the widget.
    AddResources({{"assets/temp/res/font/main", platform::AssetType::Font, Ttf(u"Main Sans")}});
  }
};

TEST_F(WidgetFillersTest, RawImageAssistFillsAnEmptyRawImageOnly) {
  const struct {
    const char* name;
    std::string components;
    std::string texture;  // what the raw image shows afterwards
    // Compared as a whole and in order, so an empty list means the case must log nothing.
    std::vector<std::string> complaints;
  } cases[] = {
      {"found",
       R"({"type": "RawImage"}, {"type": "RawImageAssist", "fields": {"imageName": "Image/Icon/Item01"}})",
       "item01",
       {}},
      {"already showing one",
       R"({"type": "RawImage", "fields": {"texture": "old"}}, {"type": "RawImageAssist", "fields": {"imageName": "Image/Icon/Item01"}})",
       "old",
       {}},
      {"no such image",
       R"({"type": "RawImage"}, {"type": "RawImageAssist", "fields": {"imageName": "Image/Icon/Item02"}})",
       "",
       {"warning: ImageAssist 找不到目标图片 Icon  Image/Icon/Item02"}},
      {"no raw image",
       R"({"type": "Image"}, {"type": "RawImageAssist", "fields": {"imageName": "Image/Icon/Item01"}})",
       "",
       {"warning: ImageAssist 找不到RawImage组件 Icon"}},
  };
  for (const auto& c : cases) {
    // The cases share one fixture and one console; without the clear, the warning from "no such
    // image" would still be there when "no raw image" is checked.
    console.clear();
    auto* icon = Make(R"({"name": "Icon", "components": [)" + c.components + "]}");
    Frame(0.1);
    auto* image = icon->GetComponent<platform::RawImage>();
    // A missing RawImage and one without a texture both read as "" here, so the last two cases are
    // told apart by their complaint and not by the texture.
    EXPECT_EQ(image != nullptr ? image->texture() : "", c.texture) << c.name;
    EXPECT_EQ(Complaints(), c.complaints) << c.name;
  }
}

// The preset font "Old" is not among the fixture's resources, yet it has to stay and cause no
// warning: a text that already names a font is left alone whatever that name is.
TEST_F(WidgetFillersTest, TextAssistGivesAFontOnlyToATextWithout) {
  const struct {
    const char* name;
    std::string components;
    std::string font;
    std::vector<std::string> complaints;
  } cases[] = {
      {"found",
       R"({"type": "Text"}, {"type": "TextAssist", "fields": {"fontName": "Main"}})",
       "main",
       {}},
      {"already has one",
       R"({"type": "Text", "fields": {"font": "Old"}}, {"type": "TextAssist", "fields": {"fontName": "Main"}})",
       "Old",
       {}},
      {"no such font",
       R"({"type": "Text"}, {"type": "TextAssist", "fields": {"fontName": "Other"}})",
       "",
       {"warning: TextAssist 找不到目标字体 Label  Other"}},
      {"no text",
       R"({"type": "TextAssist", "fields": {"fontName": "Main"}})",
       "",
       {"warning: TextAssist 找不到Text组件 Label"}},
  };
  for (const auto& c : cases) {
    console.clear();
    auto* label = Make(R"({"name": "Label", "components": [)" + c.components + "]}");
    Frame(0.1);
    auto* text = label->GetComponent<platform::Text>();
    EXPECT_EQ(text != nullptr ? text->font() : "", c.font) << c.name;
    EXPECT_EQ(Complaints(), c.complaints) << c.name;
  }
}

// The preset font keeps the first frame from filling the text. Once the font is emptied, no second
// frame runs before the check, so "main" can come only from the call to Reflush.
TEST_F(WidgetFillersTest, ReflushLooksTheFontUpAgain) {
  auto* label =
      Make(R"({"name": "Label", "components": [{"type": "Text", "fields": {"font": "Old"}},
                         {"type": "TextAssist", "fields": {"fontName": "Main"}}]})");
  Frame(0.1);
  auto* text = label->GetComponent<platform::Text>();
  // Stops the test if the start already replaced the font, since the later check would then prove
  // nothing about Reflush.
  ASSERT_EQ(text->font(), "Old");
  text->set_font("");
  label->GetComponent<TextAssist>()->Reflush();
  EXPECT_EQ(text->font(), "main");
}

TEST_F(WidgetFillersTest, TextAssistBeforeTheResourcesAreLoadedIsAnErrorOfItsStart) {
  // Drops the resources that the fixture's constructor added. The exception does not leave Frame
  // but arrives as a console complaint, and being the sole entry it also shows that no "font not
  // found" warning follows it.
  HotResManager::Resource_() = nullptr;
  Make(
      R"({"name": "Label", "components": [{"type": "Text"}, {"type": "TextAssist", "fields": {"fontName": "Main"}}]})");
  Frame(0.1);
  EXPECT_THAT(Complaints(),
              ElementsAre("exception: HotResManager.ReadResource: the res bundle is not loaded"));
}

// The image and font helpers log through the gate; the sprite animation's warnings go to
// the console whatever the gate says.
TEST_F(WidgetFillersTest, TheirWarningsAreGated) {
  GameGlobal::set_needMix(true);
  core::Shared().ZoneChannel = 1;
  // The object has neither a RawImage nor a Text, and the sprite animation has no fields, so each
  // of the three components has a reason to complain. The single expected entry therefore also
  // proves that two warnings were held back.
  Make(R"({"name": "Icon", "components": [{"type": "RawImageAssist"}, {"type": "TextAssist"},
                                           {"type": "SpriteAnimationComp"}]})");
  Frame(0.1);
  EXPECT_THAT(Complaints(), ElementsAre("warning: SpriteAnimationComp.Start 未填必要信息 Icon"));
}

class RawHotTextureTest : public DisplayFixture {
 protected:
  // The path as the component prints it in its messages. Files are written through Builtin
  // instead.
  std::string BuiltinPath(const std::string& name) {
    return HotResManager::WWW_STREAM_ASSET_PATH() + "/" + name;
  }
  // The name is pasted into the JSON as it stands, so it must not contain quotes or backslashes.
  // The RawImage, when wanted, is listed ahead of the component that fills it.
  platform::SceneObject* MakeLogo(const std::string& textureName, bool withRawImage = true) {
    return Make(std::string(R"({"name": "Logo", "components": [)") +
                (withRawImage ? R"({"type": "RawImage"}, )" : "") +
                R"({"type": "RawHotTexture", "fields": {"texture_name": ")" + textureName +
                R"("}}]})");
  }
};

TEST_F(RawHotTextureTest, ShowsAnImageFileOfTheBuiltInFolder) {
  // Width and height differ so that swapping them would fail the checks below.
  WriteFile(Builtin("UI/logo.png"), EncodeImage(3, 2));
  auto* logo = MakeLogo("UI/logo.png");
  Frame(0.1);
  const auto& texture = logo->GetComponent<RawHotTexture>()->texture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width(), 3);
  EXPECT_EQ(texture->height(), 2);
  // The shown name is the file name without folder and extension: "UI/logo.png" becomes "logo".
  EXPECT_EQ(logo->GetComponent<platform::RawImage>()->texture(), "logo");
  EXPECT_THAT(Complaints(), IsEmpty());
}

// Unlike the image and font helpers, this component does not complain when there is no widget to
// fill. The file is a JPEG, so the second image format is covered as well.
TEST_F(RawHotTextureTest, WithoutARawImageTheFileIsReadAndNothingShown) {
  WriteFile(Builtin("logo.jpg"), EncodeImage(2, 2, ImageFormat::Jpeg));
  auto* logo = MakeLogo("logo.jpg", false);
  Frame(0.1);
  EXPECT_NE(logo->GetComponent<RawHotTexture>()->texture(), nullptr);
  EXPECT_THAT(Complaints(), IsEmpty());
}

TEST_F(RawHotTextureTest, AFileThatCannotBeShownIsLoggedAndLeavesTheWidgetEmpty) {
  // The two files fail at different stages: the empty one is found but has no content, the other
  // has bytes that do not decode. Each stage has its own message.
  WriteFile(Builtin("empty.png"), {});
  WriteFile(Builtin("broken.png"), ToBytes("not an image"));
  const struct {
    std::string name;
    std::string complaint;
  } cases[] = {
      {"missing.png",
       "error: RawHotTexture www error file not found: " + BuiltinPath("missing.png")},
      {"empty.png", "error: RawHotTexture file not exist " + BuiltinPath("empty.png")},
      {"broken.png", "error: RawHotTexture tex.LoadImage failed  " + BuiltinPath("broken.png")},
      {"../outside.png",
       "error: RawHotTexture www error refused built-in file name (has a '..' part): "
       "../outside.png"},
      {"", "error: RawHotTexture www error refused built-in file name (is empty): "},
  };
  // A real image outside the built-in folder, so that the "../outside.png" case is about the
  // refused name and not about an absent file.
  WriteFile(dir.path() / "outside.png", EncodeImage(1, 1));
  for (const auto& c : cases) {
    console.clear();
    auto* logo = MakeLogo(c.name);
    Frame(0.1);
    EXPECT_EQ(logo->GetComponent<RawHotTexture>()->texture(), nullptr) << c.name;
    EXPECT_EQ(logo->GetComponent<platform::RawImage>()->texture(), "") << c.name;
    EXPECT_THAT(Complaints(), ElementsAre(c.complaint)) << c.name;
  }
}

// A failed decode goes straight to the console; the read failures go through the gate.
TEST_F(RawHotTextureTest, OnlyTheDecodingFailureBypassesTheGate) {
  GameGlobal::set_needMix(true);
  core::Shared().ZoneChannel = 1;
  WriteFile(Builtin("broken.png"), ToBytes("not an image"));
  MakeLogo("missing.png");
  MakeLogo("broken.png");
  Frame(0.1);
  EXPECT_THAT(Complaints(), ElementsAre("error: RawHotTexture tex.LoadImage failed  " +
                                        BuiltinPath("broken.png")));
}

}  // namespace
}  // namespace qorvale
