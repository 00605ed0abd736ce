/*
 * Builds small scenes on a 200×100 screen, has the renderer draw them in memory, and checks single
 * pixels as 0xRRGGBB values. A test hangs widgets under the fixture's canvas, or cameras and
 * renderers in the scene, loads an in-memory bundle when it needs pictures or a font, then draws
 * and reads the surface. Drawing has to come before reading, because the surface is null until the
 * first drawn frame. Anchors and positions count y upwards while pixel rows count downwards, so
 * the anchor range 0.5 to 1 in y is rows 0 to 49.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/assets/AssetBundle.h"
#include "platform/assets/BundleWriter.h"
#include "platform/engine/Component.h"
#include "platform/engine/Transform.h"
#include "platform/fx/ParticleSystem.h"
#include "platform/fx/Renderers.h"
#include "platform/render/RenderTestSupport.h"
#include "platform/render/Renderer.h"
#include "support/RuntimeFixture.h"

namespace qorvale::platform::render {
namespace {

using testing::MakeCanvas;
using testing::PixelAt;
using testing::Placed;

constexpr int kWidth = 200;
constexpr int kHeight = 100;

class RendererTest : public qorvale::testing::RuntimeFixture {
 protected:
  // With this size an anchor fraction turns into pixels by 200 across and 100 up: 0.25 in x is
  // column 50, and 0.5 in y is row 50.
  RendererTest() {
    engine().screen().SetResolution(kWidth, kHeight);
    canvas = MakeCanvas(engine());
  }

  Renderer& renderer() { return *runtime->renderer(); }
  std::uint32_t Pixel(int x, int y) { return PixelAt(renderer().surface(), x, y); }
  // Goes straight to the renderer without running an engine frame, so a test can change a widget,
  // draw again and read the new pixels at once.
  void Draw() { renderer().Draw(); }

  // Without a sprite name the image is a plain rectangle of the given colour; with one, the colour
  // multiplies the picture. The image is returned so that a caller can still change its type or
  // disable it.
  Image* AddImage(SceneObject* object, const Color& color, const std::string& sprite = "") {
    auto* image = object->AddComponent<Image>();
    image->set_color(color);
    image->set_sprite(sprite);
    return image;
  }

  // Whether any pixel of the rows [top, bottom) and columns [left, right) is lit at all.
  bool AnyInk(int left, int top, int right, int bottom) {
    // Ink means any value but pure black, so the answer is useful only where the background is
    // black. The bounds are half-open: a bottom of 20 reads rows 0 to 19.
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        if (Pixel(x, y) != 0) {
          return true;
        }
      }
    }
    return false;
  }

  SceneObject* canvas = nullptr;
};

TEST_F(RendererTest, DrawsOnlyOnFramesThatWantTheScreenAndWritesEachCapture) {
  // No capture is pending and no window is open, so these frames run without drawing and the
  // surface is not even created.
  for (int i = 0; i < 3; ++i) {
    engine().RunFrame();
  }
  EXPECT_EQ(renderer().framesDrawn(), 0);
  EXPECT_EQ(renderer().surface(), nullptr);

  // The test does not create the folder "shots", so the capture itself has to.
  const auto first = dir.path() / "shots" / "a.png";
  const auto second = dir.path() / "b.png";
  engine().CaptureScreen(first);
  // Both requests wait for the same frame. The first RunFrame draws once and serves the two files;
  // the second finds no request left, so the count stays at 1.
  engine().CaptureScreen(second);
  engine().RunFrame();
  engine().RunFrame();
  EXPECT_EQ(renderer().framesDrawn(), 1);
  for (const auto& file : {first, second}) {
    std::ifstream png(file, std::ios::binary);
    ASSERT_TRUE(png) << file;
    // A PNG starts with 8 signature bytes, then the first chunk's length and type of 4 bytes each,
    // so the width is at offset 16, the height at 20, and 24 bytes are enough.
    char header[24] = {};
    png.read(header, sizeof header);
    EXPECT_EQ(std::string(header, 8), "\x89PNG\r\n\x1a\n");
    // The size in the header chunk, big-endian.
    const auto word = [&](int at) {
      // The casts matter where char is signed: the width 200 is stored as 00 00 00 C8, and a
      // signed C8 would extend to -56 and overwrite the higher bytes in the OR.
      return (static_cast<unsigned char>(header[at]) << 24) |
             (static_cast<unsigned char>(header[at + 1]) << 16) |
             (static_cast<unsigned char>(header[at + 2]) << 8) |
             static_cast<unsigned char>(header[at + 3]);
    };
    EXPECT_EQ(word(16), kWidth);
    EXPECT_EQ(word(20), kHeight);
  }
  // No temporary file may stay behind next to the finished picture.
  EXPECT_FALSE(std::filesystem::exists(second.string() + ".tmp"));
}

TEST_F(RendererTest, ACaptureThatCannotBeWrittenIsLoggedAndTheFrameGoesOn) {
  // A regular file stands where the path needs a directory. Such a path cannot be created whatever
  // rights the test runs with, unlike one that is only write-protected.
  const std::filesystem::path blocker = dir.path() / "file";
  std::ofstream(blocker) << "x";
  engine().CaptureScreen(blocker / "shot.png");
  engine().RunFrame();
  // One failed capture gives exactly one console line. The size is asserted first because the
  // checks below index the first entry.
  ASSERT_EQ(console.size(), 1u);
  EXPECT_THAT(console[0], ::testing::StartsWith("error: screen capture failed: "));
  EXPECT_THAT(console[0], ::testing::HasSubstr("shot.png"));
}

TEST_F(RendererTest, WidgetsDrawInHierarchyOrderInsideTheirRectangles) {
  AddImage(Placed(engine(), canvas, {0, 0}, {1, 1}), {1, 0, 0, 1});
  SceneObject* left = Placed(engine(), canvas, {0, 0}, {0.5f, 1});
  AddImage(left, {0, 1, 0, 1});
  // Inside the left half, the upper half: children draw over their parents.
  AddImage(Placed(engine(), left, {0, 0.5f}, {1, 1}), {0, 0, 1, 1});
  // This widget, the disabled one and the loose one are white, cover the whole screen and come
  // after the coloured ones, so if any of them were drawn, no coloured pixel would survive.
  SceneObject* hidden = Placed(engine(), canvas, {0, 0}, {1, 1});
  AddImage(hidden, {1, 1, 1, 1});
  hidden->SetActive(false);
  AddImage(Placed(engine(), canvas, {0, 0}, {1, 1}), {1, 1, 1, 1})->set_enabled(false);
  // Not below a canvas: not part of the screen.
  AddImage(Placed(engine(), engine().CreateObject("Loose"), {0, 0}, {1, 1}), {1, 1, 1, 1});
  Draw();
  EXPECT_EQ(Pixel(150, 50), 0xFF0000u);
  EXPECT_EQ(Pixel(50, 75), 0x00FF00u);   // lower left quarter (y down)
  EXPECT_EQ(Pixel(50, 25), 0x0000FFu);   // upper left quarter
  EXPECT_EQ(Pixel(99, 50), 0x00FF00u);   // the last column of the left half
  EXPECT_EQ(Pixel(100, 50), 0xFF0000u);  // the first of the right half
}

TEST_F(RendererTest, MovedScaledAndHalfTransparentWidgetsDrawWhereTheyAre) {
  SceneObject* box = Placed(engine(), canvas, {0, 0}, {0.25f, 0.5f});
  AddImage(box, {1, 1, 1, 0.5f});
  box->transform()->set_localScale({2, 1, 1});
  box->GetComponent<RectTransform>()->set_anchoredPosition({100, 0});
  Draw();
  // 50×50 at the lower left with its centre at (25, 25), moved 100 right, twice as wide
  // about its centre: x from 75 to 175, rows 50 to 100 from the top.
  EXPECT_EQ(Pixel(70, 75), 0u);
  // White at half opacity over black is 127.5 per channel, which comes out as 128. The shift picks
  // the channel: 0 is blue and 16 is red.
  EXPECT_EQ(testing::Channel(Pixel(80, 75), 0), 128);
  EXPECT_EQ(testing::Channel(Pixel(170, 75), 16), 128);
  EXPECT_EQ(Pixel(180, 75), 0u);
  // Row 45 lies above the box, which shows that the scale of 2 in x left the height of 50 alone.
  EXPECT_EQ(Pixel(125, 45), 0u);
}

TEST_F(RendererTest, PicturesComeFromLoadedBundlesTintedAndCut) {
  BundleWriter writer;
  // Four bands over 8 columns make each band 2 columns wide: red 0 to 1, green 2 to 3, blue 4 to
  // 5, white 6 to 7. Widgets below ask for "bands" and "left", the file names without folder and
  // extension.
  writer.Add("pics/bands.png", AssetType::Texture,
             testing::StripedPng(8, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
  writer.Add("pics/left.sprite", AssetType::Sprite,
             R"({"texture": "pics/bands.png", "rect": [0, 0, 4, 2]})");
  const auto bundle = runtime->assets().LoadFromMemory(writer.Finish(), "pics");

  // Sprite "left": the red and green columns; tinted by half.
  AddImage(Placed(engine(), canvas, {0, 0.5f}, {0.5f, 1}), {0.5f, 0.5f, 0.5f, 1}, "left");
  // The texture's right half by its uvRect: blue and white.
  auto* raw = Placed(engine(), canvas, {0.5f, 0.5f}, {1, 1})->AddComponent<RawImage>();
  raw->set_texture("bands");
  // The values are x, y, width and height as fractions of the texture: starting at 0.5 and 0.5
  // wide, this is columns 4 to 7.
  raw->set_uvRect({0.5f, 0, 0.5f, 1});
  // A name that nothing holds: nothing is drawn.
  Placed(engine(), canvas, {0, 0}, {1, 0.5f})->AddComponent<RawImage>()->set_texture("missing");
  Draw();
  // The sprite's 4 columns spread over 100 pixels, so red fills x 0 to 49 and green 50 to 99. The
  // tint turns 255 into 127.5, drawn as 0x80.
  EXPECT_EQ(Pixel(10, 25), 0x800000u);
  EXPECT_EQ(Pixel(90, 25), 0x008000u);
  EXPECT_EQ(Pixel(125, 25), 0x0000FFu);  // the middle of the blue band: no filtering at its edge
  EXPECT_EQ(Pixel(190, 25), 0xFFFFFFu);
  EXPECT_EQ(Pixel(100, 75), 0u);
}

// A 6×6 picture of 2×2 blocks, a colour each: the corners, edges and centre of a
// sprite with 2-pixel borders.
constexpr std::uint32_t kUpperLeft = 0xFF0000, kTop = 0x00FF00, kUpperRight = 0x0000FF;
// All nine colours differ, so a pixel's colour tells which piece of the sprite it was taken from.
constexpr std::uint32_t kLeft = 0xFFFF00, kCentre = 0xFFFFFF, kRight = 0x00FFFF;
constexpr std::uint32_t kLowerLeft = 0xFF00FF, kBottom = 0x808080, kLowerRight = 0x008080;

std::vector<std::uint8_t> NineBlocksPng() {
  const std::uint32_t blocks[3][3] = {{kUpperLeft, kTop, kUpperRight},
                                      {kLeft, kCentre, kRight},
                                      {kLowerLeft, kBottom, kLowerRight}};
  std::vector<std::vector<std::uint32_t>> rows;
  for (int y = 0; y < 6; ++y) {
    rows.push_back({});
    for (int x = 0; x < 6; ++x) {
      // Integer division turns pixels 0 and 1 into block 0, 2 and 3 into block 1, 4 and 5 into
      // block 2, with row 0 at the top.
      rows.back().push_back(blocks[y / 2][x / 2]);
    }
  }
  return testing::GridPng(rows);
}

TEST_F(RendererTest, ASlicedImageKeepsItsCornersAndStretchesItsEdges) {
  BundleWriter writer;
  writer.Add("pics/blocks.png", AssetType::Texture, NineBlocksPng());
  writer.Add("pics/frame.sprite", AssetType::Sprite,
             R"({"texture": "pics/blocks.png", "rect": [0, 0, 6, 6], "border": [2, 2, 2, 2]})");
  const auto bundle = runtime->assets().LoadFromMemory(writer.Finish(), "pics");
  // The left half of the screen (100×100) sliced, the right half the same sprite simple.
  AddImage(Placed(engine(), canvas, {0, 0}, {0.5f, 1}), Color::white(), "frame")
      ->set_type(ImageType::Sliced);
  AddImage(Placed(engine(), canvas, {0.5f, 0}, {1, 1}), Color::white(), "frame");
  Draw();
  // Sliced, the borders keep their 2 pixels: columns 0 to 1 and 98 to 99 are edges and all between
  // is stretched. Simple, the 6 pixels grow evenly to 100, so each block covers about 33. At (10,
  // 10) the sliced image is therefore already in its centre while the simple one is still in its
  // upper left block.
  const struct {
    int x, y;
    std::uint32_t sliced, simple;
  } cases[] = {
      {0, 0, kUpperLeft, kUpperLeft},
      {1, 1, kUpperLeft, kUpperLeft},
      {10, 10, kCentre, kUpperLeft},
      {50, 0, kTop, kTop},
      {50, 1, kTop, kTop},
      {98, 1, kUpperRight, kUpperRight},
      {90, 1, kTop, kUpperRight},
      {1, 50, kLeft, kLeft},
      {1, 10, kLeft, kUpperLeft},
      {98, 50, kRight, kRight},
      {50, 50, kCentre, kCentre},
      {1, 98, kLowerLeft, kLowerLeft},
      {50, 98, kBottom, kBottom},
      {50, 90, kCentre, kBottom},
      {98, 98, kLowerRight, kLowerRight},
      {99, 99, kLowerRight, kLowerRight},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pixel(c.x, c.y), c.sliced) << "sliced at " << c.x << ", " << c.y;
    // The simple image starts at column 100, so the same offsets are read there.
    EXPECT_EQ(Pixel(100 + c.x, c.y), c.simple) << "simple at " << c.x << ", " << c.y;
  }
}

TEST_F(RendererTest, BordersWiderThanTheImageShrinkToFitIt) {
  BundleWriter writer;
  writer.Add("pics/blocks.png", AssetType::Texture, NineBlocksPng());
  writer.Add("pics/frame.sprite", AssetType::Sprite,
             R"({"texture": "pics/blocks.png", "rect": [0, 0, 6, 6], "border": [2, 2, 2, 2]})");
  const auto bundle = runtime->assets().LoadFromMemory(writer.Finish(), "pics");
  // 2×2 pixels for borders of 4 each way: each corner gets one pixel, no edge, no centre.
  auto* object = Placed(engine(), canvas, {0, 0}, {0, 0});
  auto* rect = object->GetComponent<RectTransform>();
  // With both anchors at the canvas's lower left corner, sizeDelta is the whole size. The pivot is
  // the upper left corner, placed 90 up, which is row 100 - 90 = 10, so the image covers columns
  // and rows 10 to 11.
  rect->set_pivot({0, 1});
  rect->set_sizeDelta({2, 2});
  rect->set_anchoredPosition({10, 90});
  AddImage(object, Color::white(), "frame")->set_type(ImageType::Sliced);
  Draw();
  EXPECT_EQ(Pixel(10, 10), kUpperLeft);
  EXPECT_EQ(Pixel(11, 10), kUpperRight);
  EXPECT_EQ(Pixel(10, 11), kLowerLeft);
  EXPECT_EQ(Pixel(11, 11), kLowerRight);
}

TEST_F(RendererTest, AnImageShowsASpriteTakenFromAnAtlasByItsName) {
  BundleWriter writer;
  writer.Add("pics/bands.png", AssetType::Texture,
             testing::StripedPng(8, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
  // The bundle has no sprite file of its own: "green" (columns 2 to 3) and "blue" (columns 4 to 5)
  // exist only as entries of the atlas.
  writer.Add("pics/icons.atlas", AssetType::SpriteAtlas,
             R"({"texture": "pics/bands.png", "sprites": [
                   {"name": "green", "rect": [2, 0, 2, 2]},
                   {"name": "blue", "rect": [4, 0, 2, 2]}]})");
  const auto bundle = runtime->assets().LoadFromMemory(writer.Finish(), "pics");
  // A sprite from an atlas is known by its own name, which is what an image assigned it keeps.
  const auto atlas = bundle->LoadAsset<SpriteAtlas>("pics/icons.atlas");
  // Asserted, not just expected, because the atlas is dereferenced next.
  ASSERT_NE(atlas, nullptr);
  AddImage(Placed(engine(), canvas, {0, 0}, {0.5f, 1}), Color::white(),
           atlas->GetSprite("blue")->name());
  AddImage(Placed(engine(), canvas, {0.5f, 0}, {1, 1}), Color::white(), "green");
  Draw();
  EXPECT_EQ(Pixel(50, 50), 0x0000FFu);
  EXPECT_EQ(Pixel(150, 50), 0x00FF00u);
}

TEST_F(RendererTest, AFilledImageShowsItsFillAmountFromTheLeft) {
  Image* image = AddImage(Placed(engine(), canvas, {0, 0}, {1, 1}), {1, 1, 1, 1});
  image->set_type(ImageType::Filled);
  // A quarter of 200 pixels is columns 0 to 49. The two checks stay 5 pixels away from the edge on
  // either side.
  image->set_fillAmount(0.25f);
  Draw();
  EXPECT_EQ(Pixel(45, 50), 0xFFFFFFu);
  EXPECT_EQ(Pixel(55, 50), 0u);
}

TEST_F(RendererTest, TextColourTagsAndAlignmentShowInThePixels) {
  auto* text = Placed(engine(), canvas, {0, 0}, {1, 1})->AddComponent<Text>();
  text->set_fontSize(40);
  text->set_alignment(TextAnchor::MiddleLeft);
  // The tags are not drawn: the first two letters are red, and after the close the other two go
  // back to the text's own white.
  text->set_text("[FF0000]MM[-]MM");
  Draw();
  int red = 0;
  int white = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t p = Pixel(x, y);
      // Only exact colours are counted, so pixels blended at a glyph's edge belong to neither sum.
      // That is why the checks ask for more than 50 and not for a fixed number.
      red += p == 0xFF0000u ? 1 : 0;
      white += p == 0xFFFFFFu ? 1 : 0;
    }
  }
  EXPECT_GT(red, 50);
  EXPECT_GT(white, 50);
  EXPECT_FALSE(AnyInk(0, 0, kWidth, 20));  // 40 px high, in the middle of 100

  text->set_text("M");
  text->set_alignment(TextAnchor::UpperRight);
  Draw();
  EXPECT_TRUE(AnyInk(150, 0, kWidth, 50));
  // The first text stood at the left, so this also shows that a new draw starts from an empty
  // surface.
  EXPECT_FALSE(AnyInk(0, 0, 150, kHeight));
}

TEST_F(RendererTest, PreferredWidthIsTheDrawnLayoutsWidth) {
  auto* text = Placed(engine(), canvas, {0, 0}, {1, 1})->AddComponent<Text>();
  text->set_fontSize(20);
  // Sets the text and measures it without any Draw, so the layout must follow the text at once.
  const auto width = [&](const std::string& s) {
    text->set_text(s);
    return text->preferredWidth();
  };
  EXPECT_EQ(width(""), 0);
  const float plain = width("abc");
  EXPECT_GT(plain, 10);
  // Tags take no width, an empty pair included, and splitting "abc" into runs does not change its
  // advance.
  EXPECT_EQ(width("[FF0000]a[-]<b></b>bc"), plain);
  EXPECT_GT(width("abcabc"), 1.9f * plain);
  // With several lines the widest one counts, here "abc" over "ab".
  EXPECT_EQ(width("abc\nab"), plain);
  // Proportional glyphs: the fixed advance gave both the same width.
  EXPECT_GT(width("MMMM"), 1.5f * width("iiii"));
  // Chinese comes from the CJK fallback: a square advance per character.
  EXPECT_NEAR(width("确定"), 40, 4);
  // Relies on the line above having left "确定" in the widget: the height is compared with a
  // measurement of the same string at the same size.
  EXPECT_EQ(text->preferredHeight(), renderer().text().Measure("确定", "", 20).y);
}

TEST_F(RendererTest, AFontFromABundleIsUsedThroughItsBytes) {
  const std::filesystem::path file = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  if (!std::filesystem::exists(file)) {
    GTEST_SKIP() << "no " << file << " to put in a bundle";
  }
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto* text = Placed(engine(), canvas, {0, 0}, {1, 1})->AddComponent<Text>();
  text->set_fontSize(20);
  // The name is set once, before any bundle holds it, and never again. The later checks pass only
  // if the font is looked up anew after the bundle has loaded.
  text->set_font("Mono");
  const auto width = [&](const char* s) {
    text->set_text(s);
    return text->preferredWidth();
  };
  // Before its bundle loads the name finds no font: the fallback's proportional glyphs.
  EXPECT_GT(width("MMMM"), 1.5f * width("iiii"));

  BundleWriter writer;
  writer.Add("fonts/Mono.ttf", AssetType::Font, bytes);
  const auto bundle = runtime->assets().LoadFromMemory(writer.Finish(), "fonts");
  // Measured after loading: with the fallback font "MMMM" was more than 1.5 times as wide as
  // "iiii", now both must be equal.
  const float narrow = width("iiii");
  text->set_text("MMMM");
  EXPECT_FLOAT_EQ(text->preferredWidth(), narrow);  // monospaced
}

TEST_F(RendererTest, ButtonsShowTheirStateAndAreFoundUnderThePointer) {
  SceneObject* object = Placed(engine(), canvas, {0, 0}, {0.5f, 1});
  AddImage(object, {1, 1, 1, 1});
  auto* button = object->AddComponent<Button>();
  // All cases share one button, so each sets both the interactable flag and the pointer, leaving
  // nothing over from the case before. Pressed is 78 % of 255, about 199. The disabled case keeps
  // the pointer pressed on the button to show that being disabled wins over it.
  const struct {
    const char* state;
    bool interactable;
    PointerLook pointer;
    int grey;  // each channel
  } cases[] = {
      {"normal", true, {}, 255},
      {"pointer elsewhere", true, {Vector2{150, 50}, false}, 255},
      {"highlighted", true, {Vector2{50, 50}, false}, 245},
      {"pressed", true, {Vector2{50, 50}, true}, 199},
      {"disabled", false, {Vector2{50, 50}, true}, 100},  // 78 % at half opacity over black
  };
  for (const auto& c : cases) {
    button->set_interactable(c.interactable);
    renderer().SetPointer(c.pointer);
    Draw();
    for (int shift : {0, 8, 16}) {
      EXPECT_NEAR(testing::Channel(Pixel(50, 50), shift), c.grey, 1) << c.state;
    }
    // The lookup takes its own point and not the pointer set above, so the button is found even in
    // the case without a pointer.
    EXPECT_EQ(renderer().ButtonAt({50, 50}), c.interactable ? button : nullptr) << c.state;
    EXPECT_EQ(renderer().ButtonAt({150, 50}), nullptr) << c.state;
  }
}

TEST_F(RendererTest, ASliderFillsItsValuesShareOfTheTrack) {
  auto* slider = Placed(engine(), canvas, {0, 0}, {1, 1})->AddComponent<Slider>();
  slider->set_maxValue(4);
  // A value of 1 out of 4 fills a quarter of 200 pixels, columns 0 to 49, so columns 40 and 60 lie
  // on either side of the edge.
  slider->set_value(1);
  Draw();
  const std::uint32_t filled = Pixel(40, 50);
  const std::uint32_t track = Pixel(60, 50);
  // The two colours are compared with each other and not with constants, so the slider's colours
  // can change without breaking the test.
  EXPECT_NE(filled, track);
  EXPECT_EQ(Pixel(10, 50), filled);
  EXPECT_EQ(Pixel(190, 50), track);
  slider->set_value(4);
  Draw();
  EXPECT_EQ(Pixel(190, 50), filled);
}

TEST_F(RendererTest, TheMainCameraSeesRenderersAsShadedBoxesAndParticlesAsPoints) {
  SceneObject* eye = engine().CreateObject("Main Camera");
  eye->set_tag("MainCamera");
  eye->AddComponent<Camera>();
  eye->transform()->set_position({0, 0, -10});
  SceneObject* cube = engine().CreateObject("Cube");
  auto* mesh = cube->AddComponent<MeshRenderer>();
  // The material must be in place before the next line, which reaches it through the renderer to
  // set its colour.
  mesh->set_sharedMaterial(std::make_shared<Material>());
  mesh->sharedMaterial()->set_color({1, 0, 0, 1});
  // No mesh is given: these bounds around the origin are what gets drawn as a box, 10 units in
  // front of the camera.
  mesh->set_localBounds({{0, 0, 0}, {2, 2, 2}});
  SceneObject* sparks = engine().CreateObject("Sparks");
  sparks->transform()->set_position({4, 0, 0});
  auto* system = sparks->AddComponent<ParticleSystem>();
  system->set_rateOverTime(40);
  system->set_startLifetime(1);
  // Draw() runs no engine frame, so the particles are made here: half a second at 40 per second is
  // about 20, and with a lifetime of 1 second none has expired yet.
  system->Simulate(0.5f);
  ASSERT_GT(system->particleCount(), 5);
  Draw();
  // The face towards the camera, in the middle of the screen: red, shaded, nothing else.
  const std::uint32_t centre = Pixel(kWidth / 2, kHeight / 2);
  EXPECT_GT(testing::Channel(centre, 16), 60);
  // The mask keeps green and blue. Shading may darken the red, so that has only a lower limit, but
  // it must not add another colour.
  EXPECT_EQ(centre & 0xFFFF, 0u);
  EXPECT_EQ(Pixel(5, 5), 0u);
  // Points around the system, right of the cube.
  const Vector3 at = eye->GetComponent<Camera>()->WorldToScreenPoint({4, 0, 0});
  const int x = static_cast<int>(at.x);
  // The camera's screen point counts y from the bottom, the surface's rows from the top.
  const int y = kHeight - static_cast<int>(at.y);
  EXPECT_TRUE(
      AnyInk(x - 20, std::max(0, y - 20), std::min(kWidth, x + 20), std::min(kHeight, y + 20)));

  cube->SetActive(false);
  sparks->SetActive(false);
  Draw();
  EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), 0u);
}

class Labeller : public Component {
 protected:
  // The label's rectangle covers columns 10 to 109 and rows 10 to 49, counted from the top like
  // the surface's rows.
  void OnGUI() override {
    engine().gui().Label({10, 10, 100, 40}, "MMMM", GuiStyle{{0, 1, 0, 1}, 30, true});
  }
};

TEST_F(RendererTest, GuiLabelsOfTheLastPassDrawOnTop) {
  AddImage(Placed(engine(), canvas, {0, 0}, {1, 1}), {1, 1, 1, 1});
  engine().CreateObject("Labels")->AddComponent<Labeller>();
  // The capture makes the frame want the screen. A whole frame is run here instead of Draw(),
  // because the label is issued from a component's OnGUI.
  engine().CaptureScreen(dir.path() / "labels.png");
  engine().RunFrame();
  // Just outside the label's rectangle, where the white image must stay untouched.
  EXPECT_EQ(Pixel(5, 5), 0xFFFFFFu);
  // The background: 60 % black over white.
  EXPECT_EQ(Pixel(105, 45), 0x666666u);
  bool green = false;
  // Searches the label's rectangle for one pixel of pure text colour, without fixing where the
  // glyphs fall.
  for (int y = 10; y < 50; ++y) {
    for (int x = 10; x < 110; ++x) {
      green = green || Pixel(x, y) == 0x00FF00u;
    }
  }
  EXPECT_TRUE(green);
}

}  // namespace
}  // namespace qorvale::platform::render
