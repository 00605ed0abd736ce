// The loading screen at known states against reference pictures. A failing comparison writes
// the picture it got and a difference picture into screen-diffs/ of the test's working
// folder. QORVALE_UPDATE_SCREENS=1 writes the references anew (look at them before committing).
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "boot/FirstScene.h"
#include "boot/ScreenFitting.h"
#include "platform/render/RenderTestSupport.h"
#include "platform/render/Renderer.h"
#include "support/ShellFixture.h"

namespace qorvale {
namespace {

// A pixel differs when a channel is off by more than this; antialiased glyph edges may move
// by this much between builds of the font libraries.
constexpr int kChannelTolerance = 16;
// And the picture differs when more than this share of its pixels do.
constexpr double kDifferingShare = 0.002;

struct Comparison {
  long differing = 0;
  long total = 0;
};

// Compares two surfaces of the same size; writes `diff` with the differing pixels in red
// over a dimmed copy of `actual`.
Comparison Compare(cairo_surface_t* actual, cairo_surface_t* expected, cairo_surface_t* diff) {
  const int width = cairo_image_surface_get_width(actual);
  const int height = cairo_image_surface_get_height(actual);
  cairo_surface_flush(diff);
  Comparison result;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t a = testing::PixelAt(actual, x, y);
      const std::uint32_t e = testing::PixelAt(expected, x, y);
      bool differs = false;
      for (int shift : {0, 8, 16}) {
        differs = differs || std::abs(testing::Channel(a, shift) - testing::Channel(e, shift)) >
                                 kChannelTolerance;
      }
      auto* row = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(diff) +
                                                   y * cairo_image_surface_get_stride(diff));
      row[x] = differs ? 0xFFFF0000u : 0xFF000000u | ((a >> 2) & 0x3F3F3Fu);
      result.differing += differs ? 1 : 0;
      ++result.total;
    }
  }
  cairo_surface_mark_dirty(diff);
  return result;
}

class LoadingScreenScreensTest : public testing::ShellFixture {
 protected:
  LoadingScreenScreensTest() {
    engine().screen().SetResolution(960, 540);
    engine().time().set_targetFrameRate(10);
    RegisterFirstScene(engine());
    engine().LoadScene(kFirstSceneName);
    screen = engine().Find("LoadingScreen")->GetComponent<ScreenFitting>();
    // The boot controller stays off: its own tips would replace the ones set here.
    screen->logicObj = nullptr;
  }

  void RunUntil(double seconds) {
    while (engine().time().unscaledTime() < seconds) {
      engine().Tick();
    }
  }

  void ExpectScreen(const std::string& name) {
    platform::render::Renderer& renderer = *runtime->renderer();
    renderer.Draw();
    cairo_surface_t* actual = renderer.surface();
    const std::filesystem::path reference =
        std::filesystem::path(QORVALE_SCREENS_DIR) / (name + ".png");
    if (const char* update = std::getenv("QORVALE_UPDATE_SCREENS"); update && *update == '1') {
      ASSERT_EQ(platform::render::WritePng(actual, reference), std::nullopt);
      return;
    }
    cairo_surface_t* expected = cairo_image_surface_create_from_png(reference.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << reference;
    ASSERT_EQ(cairo_image_surface_get_width(expected), cairo_image_surface_get_width(actual));
    ASSERT_EQ(cairo_image_surface_get_height(expected), cairo_image_surface_get_height(actual));
    cairo_surface_t* diff =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(actual),
                                   cairo_image_surface_get_height(actual));
    const Comparison result = Compare(actual, expected, diff);
    if (result.differing > kDifferingShare * static_cast<double>(result.total)) {
      const std::filesystem::path out = std::filesystem::current_path() / "screen-diffs";
      EXPECT_EQ(platform::render::WritePng(actual, out / (name + ".actual.png")), std::nullopt);
      EXPECT_EQ(platform::render::WritePng(diff, out / (name + ".diff.png")), std::nullopt);
      ADD_FAILURE() << name << ": " << result.differing << " of " << result.total
                    << " pixels differ from " << reference << "; see " << out;
    }
    cairo_surface_destroy(diff);
    cairo_surface_destroy(expected);
  }

  ScreenFitting* screen = nullptr;
};

TEST_F(LoadingScreenScreensTest, TheLogoShowsAloneAtFirst) {
  RunUntil(1.0);
  ExpectScreen("logo");
}

TEST_F(LoadingScreenScreensTest, ProgressShowsTheBarItsCaptionAndAColouredTip) {
  RunUntil(5.0);
  screen->SetBarRate(0.4);
  screen->SetBarText("40%  12.5 MB / 31.2 MB");
  screen->SetTipsText("Downloading [FFCC33]update 3 of 8[-], please keep the game open");
  ExpectScreen("progress-40");
}

TEST_F(LoadingScreenScreensTest, TheMessageBoxShowsItsTextAndButton) {
  RunUntil(5.0);
  screen->SetBarRate(0.1);
  screen->ShowMsgBox("The network is not available.\nCheck the connection and try again.", 1);
  ExpectScreen("message-box");
}

TEST_F(LoadingScreenScreensTest, AChineseTipFallsBackToTheCjkFont) {
  RunUntil(5.0);
  screen->SetBarRate(0.75);
  screen->SetBarText("75%");
  screen->SetTipsText("正在解压资源，[66FF66]请稍候[-]……");
  ExpectScreen("cjk-tip");
}

}  // namespace
}  // namespace qorvale
