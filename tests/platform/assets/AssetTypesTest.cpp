/*
 * These tests decode textures, sprites, atlases, sounds, fonts, templates, scenes and text from
 * bytes built in memory, and check both the decoded values and the error messages for malformed
 * input. The first test sends its assets through BundleWriter, BundleArchive::OpenMemory, Find and
 * Load, so a sprite finds its texture by entry name; most of the others call one type's decoder
 * directly. Larger tests are tables of cases, where a label or the input itself names the failing
 * row. Refusals are matched as substrings of the AssetError text, so rewording a message means
 * changing its row here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "platform/assets/AssetTestSupport.h"
#include "platform/assets/Assets.h"
#include "platform/assets/BundleArchive.h"
#include "platform/assets/BundleWriter.h"
#include "platform/assets/ObjectTemplate.h"

namespace qorvale::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::literals;
using testing::Bytes;
using testing::EncodeImage;
using testing::EncodeJpeg;
using testing::EncodePng;
using testing::ImageFormat;
using testing::Put;
using testing::RawPng;
using testing::ToBytes;
using testing::Wav;
using testing::WavLayout;

// Turns a refusal into text that a matcher can inspect. If the action succeeds, the result is "no
// error", so a HasSubstr check fails and shows that nothing was thrown. Exceptions that are not an
// AssetError pass through and fail the test by themselves.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AssetError& error) {
    return error.what();
  }
  return "no error";
}

// Checks each type after writing, indexing and loading, not just its decoder. The sprite and the
// atlas name "images/icons.png", an entry of the same bundle, so renaming that entry breaks them
// too.
TEST(AssetTypesTest, EveryTypeRoundTripsThroughABundle) {
  BundleWriter writer;
  writer.Add("config/data.lua.bytes", AssetType::Text, "return {}");
  writer.Add("images/icons.png", AssetType::Texture, EncodeImage(4, 3));
  writer.Add("images/photo.jpg", AssetType::Texture, EncodeImage(8, 8, ImageFormat::Jpeg));
  writer.Add("sprites/one.sprite", AssetType::Sprite,
             R"({"texture": "images/icons.png", "rect": [1, 0, 2, 3], "border": [1, 0, 0, 2]})");
  writer.Add("common", AssetType::SpriteAtlas,
             R"({"texture": "images/icons.png",
                 "sprites": [{"name": "walk.1", "rect": [0, 0, 2, 2]},
                             {"name": "walk.2", "rect": [2, 1, 2, 2], "border": [0, 1, 1, 0]}]})");
  Bytes samples;
  // Two channels make these four values two frames, stored as L0, R0, L1, R1. The cast keeps the
  // two's complement bits, so -32768 is stored as 0x8000. Dividing by 32768 gives the floats
  // expected below: 16384 becomes 0.5, -32768 becomes -1, and 32767 stays just under 1.
  for (const int value : {0, 16384, -32768, 32767})
    Put(samples, static_cast<std::uint16_t>(value), 2);
  writer.Add("sound/hit.wav", AssetType::AudioClip,
             Wav({.channels = 2, .rate = 8000, .samples = samples}));
  writer.Add("font/main.ttf", AssetType::Font, testing::Ttf(u"Noto Sans \u601D\u6E90"));
  writer.Add("model/hero.tpl", AssetType::Template,
             R"({"name": "Hero", "children": [{"name": "Body"}]})");
  writer.Add("scenes/login.scene", AssetType::Scene,
             R"({"objects": [{"name": "Camera"}, {"name": "UI"}]})");
  const auto archive = BundleArchive::OpenMemory(writer.Finish(), "all");
  // Find gives a null result for an unknown name and this dereferences it unchecked, so the helper
  // is only for names added above.
  const auto load = [&](const char* name) { return archive->Load(*archive->Find(name)); };

  // The pointer casts in this test are unchecked: they hold only while Load returns the class that
  // belongs to the AssetType given to Add. The asset's name is the last path part without its
  // final extension, so "data.lua.bytes" keeps its ".lua".
  const auto text = std::static_pointer_cast<const TextAsset>(load("config/data.lua.bytes"));
  EXPECT_EQ(text->text(), "return {}");
  EXPECT_EQ(text->name(), "data.lua");

  const auto png = std::static_pointer_cast<const Texture2D>(load("images/icons.png"));
  // The size checks are fatal because the loop below asks for pixels up to (3, 2), which a smaller
  // image would not have.
  ASSERT_EQ(png->width(), 4);
  ASSERT_EQ(png->height(), 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(png->PixelAt(x, y), testing::TestPixel(x, y)) << x << "," << y;
    }
  }
  const auto jpeg = std::static_pointer_cast<const Texture2D>(load("images/photo.jpg"));
  EXPECT_EQ(jpeg->width(), 8);
  EXPECT_EQ(jpeg->pixels().size(), 8u * 8u * 4u);
  EXPECT_EQ(jpeg->PixelAt(7, 7) & 0xFF, 0xFFu);  // JPEG has no alpha: opaque

  const auto sprite = std::static_pointer_cast<const Sprite>(load("sprites/one.sprite"));
  EXPECT_EQ(sprite->name(), "one");
  EXPECT_EQ(sprite->rect(), (Rect{1, 0, 2, 3}));
  EXPECT_EQ(sprite->border(), (Vector4{1, 0, 0, 2}));
  EXPECT_EQ(sprite->texture()->width(), 4);

  const auto atlas = std::static_pointer_cast<const SpriteAtlas>(load("common"));
  EXPECT_EQ(atlas->name(), "common");
  EXPECT_THAT(atlas->spriteNames(), ElementsAre("walk.1", "walk.2"));
  ASSERT_NE(atlas->GetSprite("walk.2"), nullptr);
  EXPECT_EQ(atlas->GetSprite("walk.2")->name(), "walk.2");
  EXPECT_EQ(atlas->GetSprite("walk.2")->rect(), (Rect{2, 1, 2, 2}));
  EXPECT_EQ(atlas->GetSprite("walk.2")->border(), (Vector4{0, 1, 1, 0}));
  // A missing "border" is allowed and means four zeros, while a missing "rect" or "name" has no
  // such default in these tests.
  EXPECT_EQ(atlas->GetSprite("walk.1")->border(), Vector4{}) << "no border given";
  // Compares the texture pointers, not the pixels: sprites of an atlas share its one texture
  // instead of each holding a decoded copy.
  EXPECT_EQ(atlas->GetSprite("walk.2")->texture(), atlas->texture());
  EXPECT_EQ(atlas->GetSprite("walk.3"), nullptr);

  const auto clip = std::static_pointer_cast<const AudioClip>(load("sound/hit.wav"));
  EXPECT_EQ(clip->channels(), 2);
  EXPECT_EQ(clip->frequency(), 8000);
  EXPECT_EQ(clip->samples(), 2);
  EXPECT_DOUBLE_EQ(clip->length(), 2.0 / 8000);
  EXPECT_THAT(clip->data(), ElementsAre(0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f));

  const auto font = std::static_pointer_cast<const Font>(load("font/main.ttf"));
  EXPECT_EQ(font->name(), "main");
  // The font stores its family name as UTF-16 and the asset gives it as UTF-8: U+601D becomes E6
  // 80 9D and U+6E90 becomes E6 BA 90.
  EXPECT_EQ(font->familyName(), "Noto Sans \xE6\x80\x9D\xE6\xBA\x90");
  EXPECT_EQ(font->bytes(), testing::Ttf(u"Noto Sans \u601D\u6E90"));

  const auto model = std::static_pointer_cast<const ObjectTemplate>(load("model/hero.tpl"));
  EXPECT_EQ(model->rootName(), "Hero");
  // The count takes in the root as well as its descendants: Hero and Body make 2. A scene's
  // rootCount below counts its top-level objects.
  EXPECT_EQ(model->objectCount(), 2u);
  EXPECT_EQ(std::static_pointer_cast<const SceneAsset>(load("scenes/login.scene"))->rootCount(),
            2u);
}

// Builds an image of one flat colour from a single pixel's bytes, so an 8×8 image takes a count of
// 64. Flat colour keeps JPEG loss within the small tolerances used below.
Bytes Repeated(const Bytes& sample, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), sample.begin(), sample.end());
  return out;
}

// Every kind of PNG, and JPEGs of each colour space, come out as the same 8-bit RGBA.
TEST(AssetTypesTest, EveryImageKindDecodesToRgba) {
  Bytes rgb;
  Bytes rgba;
  Bytes grey;
  Bytes greyRgba;
  Bytes greyAlpha;
  Bytes greyAlphaRgba;
  Bytes wide;  // 16 bits a sample
  // One walk over a 7×5 image fills each input format together with the RGBA it must decode to, so
  // the pairs cannot drift apart. Neither side is a multiple of 8, so the interlaced case also
  // covers partly filled Adam7 tiles.
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      // A pixel packs red in the top byte and alpha in the lowest, so writing it big-endian yields
      // R, G, B, A, and shifting it right by 8 leaves just the colour.
      const std::uint32_t pixel = testing::TestPixel(x, y);
      testing::PutBe(rgba, pixel, 4);
      testing::PutBe(rgb, pixel >> 8, 3);
      // A low byte of 0xFF tells dropping from rounding. Red 100 is stored as 100 × 256 + 255 =
      // 25855; dropping the low byte gives 100, while scaling by 255/65535 gives 100.6 and so 101.
      // PNG cases have no tolerance, so that difference would fail.
      testing::PutBe(wide, (pixel >> 24) << 8 | 0xFF, 2);  // the low byte is dropped, not rounded
      testing::PutBe(wide, ((pixel >> 16) & 0xFF) << 8 | 0xFF, 2);
      testing::PutBe(wide, ((pixel >> 8) & 0xFF) << 8, 2);
      // Opaque alpha needs the opposite low byte to show the same thing: 0xFF00 gives 255 when the
      // low byte is dropped but 254 when the sample is scaled.
      testing::PutBe(wide, 0xFF00, 2);
      const std::uint8_t level = pixel >> 24;
      grey.push_back(level);
      greyRgba.insert(greyRgba.end(), {level, level, level, 0xFF});
      // Alpha varies by row from 0 to 200, which fits a byte and shows whether grey and alpha are
      // kept apart.
      greyAlpha.insert(greyAlpha.end(), {level, static_cast<std::uint8_t>(y * 50)});
      greyAlphaRgba.insert(greyAlphaRgba.end(),
                           {level, level, level, static_cast<std::uint8_t>(y * 50)});
    }
  }
  // Inputs that carry no alpha of their own, and the 16-bit case, must come out with alpha 255, so
  // every fourth byte is overwritten in a copy. The original rgba stays intact for the interlaced
  // case.
  const Bytes opaqueRgba = [&] {
    Bytes out = rgba;
    for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0xFF;
    return out;
  }();
  // Width and height are stated per case because equal byte counts alone would not catch swapped
  // sides. With the default tolerance of 0, a decoded PNG must match byte for byte.
  struct Case {
    std::string what;
    Bytes file;
    int width;
    int height;
    Bytes expected;
    int tolerance = 0;  // JPEG is lossy
  };
  // The 1-bit rows use their top three bits, so 0b10100000 is white, black, white and the other
  // five bits are padding. In the palette case index 2 has no transparency entry and stays opaque,
  // while indexes 1 and 0 get alpha 128 and 0. For CMYK each stored ink is multiplied by the
  // stored black over 255: with black at 200, 255 gives 200, 128 gives about 100 and 0 gives 0.
  // The progressive case's fourth sample, 7, must not turn up as alpha.
  const std::vector<Case> cases = {
      {"RGB PNG",
       EncodePng({.width = 7, .height = 5, .colorType = PNG_COLOR_TYPE_RGB, .rows = rgb}), 7, 5,
       opaqueRgba},
      {"grey PNG",
       EncodePng({.width = 7, .height = 5, .colorType = PNG_COLOR_TYPE_GRAY, .rows = grey}), 7, 5,
       greyRgba},
      {"1-bit grey PNG",
       EncodePng({.width = 3,
                  .height = 2,
                  .colorType = PNG_COLOR_TYPE_GRAY,
                  .bitDepth = 1,
                  .rows = {0b10100000, 0b01000000}}),
       3,
       2,
       {255, 255, 255, 255, 0,   0,   0,   255, 255, 255, 255, 255,  //
        0,   0,   0,   255, 255, 255, 255, 255, 0,   0,   0,   255}},
      {"grey and alpha PNG",
       EncodePng(
           {.width = 7, .height = 5, .colorType = PNG_COLOR_TYPE_GRAY_ALPHA, .rows = greyAlpha}),
       7, 5, greyAlphaRgba},
      {"palette PNG with transparency",
       EncodePng({.width = 3,
                  .height = 1,
                  .colorType = PNG_COLOR_TYPE_PALETTE,
                  .palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
                  .transparency = {0, 128},
                  .rows = {2, 1, 0}}),
       3,
       1,
       {70, 80, 90, 255, 40, 50, 60, 128, 10, 20, 30, 0}},
      {"16-bit RGBA PNG", EncodePng({.width = 7, .height = 5, .bitDepth = 16, .rows = wide}), 7, 5,
       opaqueRgba},
      {"interlaced PNG", EncodePng({.width = 7, .height = 5, .interlaced = true, .rows = rgba}), 7,
       5, rgba},
      {"grey JPEG",
       EncodeJpeg({.width = 8,
                   .height = 8,
                   .space = JCS_GRAYSCALE,
                   .components = 1,
                   .samples = Bytes(64, 100)}),
       8, 8, Repeated({100, 100, 100, 255}, 64), 1},
      // Adobe's CMYK JPEGs hold the inks inverted.
      {"CMYK JPEG",
       EncodeJpeg({.width = 8,
                   .height = 8,
                   .space = JCS_CMYK,
                   .components = 4,
                   .samples = Repeated({255, 128, 0, 200}, 64)}),
       8, 8, Repeated({200, 100, 0, 255}, 64), 2},
      {"progressive JPEG",
       EncodeJpeg({.width = 16,
                   .height = 8,
                   .progressive = true,
                   .samples = Repeated({200, 100, 50, 7}, 128)}),
       16, 8, Repeated({200, 100, 50, 255}, 128), 2},
  };
  for (const auto& c : cases) {
    const auto texture = Texture2D::Decode("t", c.file);
    // These fatal checks guard the byte loop, which indexes the decoded pixels by the expected
    // length. They also end the test at the first wrong case, instead of reporting a mismatch for
    // every byte.
    ASSERT_EQ(texture->width(), c.width) << c.what;
    ASSERT_EQ(texture->height(), c.height) << c.what;
    ASSERT_EQ(texture->pixels().size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      ASSERT_NEAR(texture->pixels()[i], c.expected[i], c.tolerance)
          << c.what << ": byte " << i << " (pixel " << i / 4 << ")";
    }
  }
}

// The marker segments of a JPEG: each scan runs from its SOS marker to the next marker.
struct JpegSegment {
  std::uint8_t marker;
  // Both are offsets into the file: begin is at the 0xFF before the marker byte, and end is one
  // past the segment's last byte, so neighbouring segments share a boundary.
  std::size_t begin;
  std::size_t end;
};

// Walks the file from one marker to the next without decoding it. It expects well-formed JPEGs,
// such as the encoders here produce, and stops at the end marker, at the end of the bytes, or
// where no 0xFF is found.
std::vector<JpegSegment> JpegSegments(const Bytes& jpeg) {
  std::vector<JpegSegment> segments;
  std::size_t at = 2;  // after SOI
  // Four bytes are needed for the marker and its length. 0xD9 is the end-of-image marker, which
  // has no length field, so it is left out of the result.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9) {
    const std::uint8_t marker = jpeg[at + 1];
    // The big-endian length counts its own two bytes but not the marker's two. A length of 0x0043
    // is 67, so the next segment starts 69 bytes after this one.
    std::size_t end = at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    if (marker == 0xDA) {
      // A scan's length covers only its header, so the compressed data after it has to be
      // searched. Inside that data 0xFF 0x00 stands for a plain 0xFF byte, and 0xD0 to 0xD7 are
      // restart markers; neither ends the scan. Masking with 0xF8 matches those eight markers
      // together: 0xD5 becomes 0xD0, while the end marker 0xD9 becomes 0xD8 and stops the search.
      while (end + 1 < jpeg.size() &&
             !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) {
        ++end;
      }
    }
    segments.push_back({marker, at, end});
    at = end;
  }
  return segments;
}

// Makes a JPEG claim another size while its compressed data stays the same, so a decoder meets the
// false size in the header. The file is taken by value, and the caller's copy is left alone.
Bytes WithJpegSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (const auto& segment : JpegSegments(jpeg)) {
    // 0xC0 and 0xC2 start baseline and progressive frames. After the marker, length and precision
    // byte come the height and then the width, both big-endian: a height of 10000 is written as
    // 0x27, 0x10. No byte is inserted, so the segment offsets stay right during the edits.
    if (segment.marker == 0xC0 || segment.marker == 0xC2) {
      jpeg[segment.begin + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[segment.begin + 6] = static_cast<std::uint8_t>(height);
      jpeg[segment.begin + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[segment.begin + 8] = static_cast<std::uint8_t>(width);
    }
  }
  return jpeg;
}

// A progressive JPEG whose last scan comes `count` times more: each repeat is another pass
// over the whole image.
Bytes WithRepeatedLastScan(const Bytes& jpeg, int count) {
  const auto segments = JpegSegments(jpeg);
  // The last segment has to be a scan, which holds when only the end marker follows the image
  // data. An input without segments would leave nothing to take here.
  const JpegSegment last = segments.back();
  // The output is the file up to and including its last scan, then the copies, then the remaining
  // tail with the end marker. The total is therefore the original number of scans plus count.
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(last.end));
  for (int i = 0; i < count; ++i) {
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(last.begin),
               jpeg.begin() + static_cast<std::ptrdiff_t>(last.end));
  }
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(last.end), jpeg.end());
  return out;
}

// Each case must fail with its own reason, not just fail. That shows which check refused it, such
// as a size limit applied before the image data is inflated.
TEST(AssetTypesTest, BadImagesAreRefused) {
  Bytes huge = EncodeImage(2, 2);
  // The width follows the 8-byte signature and the chunk's 4-byte length and 4-byte type, hence
  // offset 16. Bytes 00 01 00 00 make 65536. The chunk's CRC is not redone, so the size has to be
  // what gets reported.
  huge[16] = 0;  // IHDR width, big-endian: 65536
  huge[17] = 1;
  huge[18] = 0;
  huge[19] = 0;
  // Valid images to cut. The first 40 bytes of the PNG end inside the chunk after IHDR, the first
  // 8 are the signature alone, and dropping the last 12 removes exactly the empty IEND chunk.
  const Bytes png = EncodeImage(16, 16);
  const Bytes jpeg = EncodeImage(16, 16, ImageFormat::Jpeg);
  const Bytes progressive = EncodeJpeg(
      {.width = 16, .height = 16, .progressive = true, .samples = Bytes(16 * 16 * 4, 9)});
  // Inflates to 1 GiB, from 1 MB: the bomb that once took 1 GiB to load.
  const Bytes bomb = testing::ZerosZlib(1024);
  struct Case {
    std::string what;
    Bytes data;
    std::string reason;
  };
  // For too little data, a 4×4 RGBA image needs four rows of one filter byte and 16 pixel bytes,
  // 68 in all, and gets 67. The bomb comes both whole and split into 8 KiB chunks, so the limit
  // must count inflated data across chunks. With 600 repeats the scan limit of 500 is passed
  // whatever the original had.
  const std::vector<Case> cases = {
      {"BMP", EncodeImage(2, 2, ImageFormat::Bmp), "not a PNG or JPEG"},
      {"text", ToBytes("hello"), "not a PNG or JPEG"},
      {"empty", {}, "not a PNG or JPEG"},
      {"cut PNG", Bytes(png.begin(), png.begin() + 40), "damaged image"},
      {"cut JPEG", Bytes(jpeg.begin(), jpeg.end() - 40), "damaged image"},
      {"PNG not starting with IHDR", Bytes(png.begin(), png.begin() + 8),
       "damaged image: it does not start with an IHDR chunk"},
      {"huge PNG header", huge, "image too large: 65536×2"},
      {"PNG of width 0", RawPng(0, 4, {}), "image width is 0"},
      {"PNG of height 0", RawPng(4, 0, {}), "image height is 0"},
      {"PNG of 100000×100000", RawPng(100000, 100000, {}), "image too large: 100000×100000"},
      {"PNG of more pixels than a texture has", RawPng(8192, 4096, {}),
       "image too large: 8192×4096"},
      {"1×1 PNG whose image data inflates to 1 GiB", RawPng(1, 1, bomb),
       "damaged image: it holds more image data than its 1×1 pixels need"},
      {"the same in IDAT chunks of 8 KiB", RawPng(1, 1, bomb, 8192),
       "damaged image: it holds more image data than its 1×1 pixels need"},
      {"PNG with too little image data", RawPng(4, 4, testing::Zlib(Bytes(67, 0))),
       "damaged image: its image data ends before its last row"},
      {"PNG cut after its image data", Bytes(png.begin(), png.end() - 12),
       "damaged image: the data ends before its IEND chunk"},
      {"JPEG of width 0", WithJpegSize(jpeg, 0, 16), "image width is 0"},
      {"JPEG of height 0", WithJpegSize(jpeg, 16, 0), "image height is 0"},
      {"JPEG of 10000×10000", WithJpegSize(jpeg, 10000, 10000), "image too large: 10000×10000"},
      {"JPEG larger than libjpeg takes", WithJpegSize(jpeg, 65535, 65535),
       "image too large: 65535×65535"},
      {"progressive JPEG of 600 scans", WithRepeatedLastScan(progressive, 600),
       "damaged image: more than 500 scans"},
  };
  for (const auto& c : cases) {
    // JPEG, BMP and text bytes are all decoded under the name "t.png", so the format must be told
    // from the content and not from the extension.
    EXPECT_THAT(ErrorOf([&] { Texture2D::Decode("t.png", c.data); }), HasSubstr(c.reason))
        << c.what;
  }
  // The repeats alone are what is refused.
  EXPECT_EQ(Texture2D::Decode("t.jpg", WithRepeatedLastScan(progressive, 10))->width(), 16);
}

TEST(AssetTypesTest, SpritesAndAtlasesNeedATextureAndRectanglesInsideIt) {
  // A 4×4 RGBA texture takes 64 bytes, and its size is the bound for each rectangle below.
  const auto texture = std::make_shared<const Texture2D>("t.png", 4, 4, Bytes(64, 0));
  // Stands in for a bundle that holds one texture. A null result for other names is what leads to
  // the "is not a texture" refusal.
  const TextureLookup lookup = [&](const std::string& name) {
    return name == "t.png" ? texture : nullptr;
  };
  struct Case {
    std::string description;
    std::string reason;
  };
  // A rect starting at x = 3 with width 2 ends at 5, past the 4-pixel edge. A border of 1 and 2
  // takes 3 of a rect only 2 wide. Most rows differ from a valid description in one point, so the
  // reason given can only come from that point.
  const std::vector<Case> atlasCases = {
      {R"({"texture": "other.png", "sprites": []})", "texture 'other.png' is not a texture"},
      {R"({"sprites": []})", "the atlas has no 'texture'"},
      {R"({"texture": "t.png"})", "the atlas has no 'sprites'"},
      {R"({"texture": "t.png", "sprites": [{"name": "a", "rect": [3, 0, 2, 1]}]})",
       "'rect' of sprite 'a' does not lie inside its 4x4 texture"},
      {R"({"texture": "t.png", "sprites": [{"name": "a", "rect": [0, 0, 0, 1]}]})",
       "does not lie inside"},
      {R"({"texture": "t.png", "sprites": [{"name": "a", "rect": [0, 0, 1]}]})",
       "'rect' of sprite 'a' must be an array of 4 numbers"},
      {R"({"texture": "t.png", "sprites": [{"rect": [0, 0, 1, 1]}]})",
       "sprite 0 of the atlas has no 'name'"},
      {R"({"texture": "t.png", "sprites": [{"name": "a", "rect": [0, 0, 1, 1]},
                                           {"name": "a", "rect": [1, 1, 1, 1]}]})",
       "names sprite 'a' twice"},
      {R"({"texture": "t.png", "sprites": [{"name": "a", "rect": [0, 0, 2, 2],
                                           "border": [1, 0, 2, 0]}]})",
       "'border' of sprite 'a' does not fit inside its rect"},
      {R"({"texture": "t.png", "sprites": [{"name": "a", "rect": [0, 0, 2, 2],
                                           "border": [0, -1, 0, 0]}]})",
       "'border' of sprite 'a' does not fit"},
      {R"({"texture": "t.png", "sprites": [{"name": "a", "rect": [0, 0, 2, 2], "border": 1}]})",
       "'border' of sprite 'a' must be an array of 4 numbers"},
      {R"([1, 2])", "must be a JSON object"},
      {R"({"texture": )", "not valid JSON"},
  };
  for (const auto& c : atlasCases) {
    EXPECT_THAT(ErrorOf([&] { SpriteAtlas::Decode("atlas", ToBytes(c.description), lookup); }),
                HasSubstr(c.reason))
        << c.description;
  }
  // A single sprite is held to the same bounds as one in an atlas: width 5 does not fit a texture
  // 4 wide.
  EXPECT_THAT(ErrorOf([&] {
                Sprite::Decode("s", ToBytes(R"({"texture": "t.png", "rect": [0, 0, 5, 1]})"),
                               lookup);
              }),
              HasSubstr("does not lie inside"));
}

// Widening to 64 bits keeps the sign, and Put stores the low bytes, so one list type serves each
// sample size: -0x800000 written in 3 bytes keeps just 0x800000, the lowest 24-bit value.
Bytes Samples(std::initializer_list<std::int64_t> values, int bytes) {
  Bytes out;
  for (const auto v : values) Put(out, static_cast<std::uint64_t>(v), bytes);
  return out;
}

// Put takes integers, so each number's bit pattern is copied into one with memcpy; a plain cast
// would turn 0.5 into 0.
Bytes Floats(std::initializer_list<double> values, bool wide) {
  Bytes out;
  for (const double v : values) {
    std::uint64_t bits = 0;
    if (wide) {
      std::memcpy(&bits, &v, 8);
    } else {
      // The value is converted to float before its bits are taken. The low half of the double 0.5
      // is all zeros, whereas the float 0.5 is 0x3F000000.
      const auto f = static_cast<float>(v);
      std::uint32_t narrow = 0;
      std::memcpy(&narrow, &f, 4);
      bits = narrow;
    }
    Put(out, bits, wide ? 8 : 4);
  }
  return out;
}

TEST(AssetTypesTest, WavEncodingsDecodeToTheSameSamples) {
  struct Case {
    std::string what;
    WavLayout layout;
  };
  // Each row holds zero, half of full scale and negative full scale in its own encoding. 8-bit
  // samples are unsigned around 128, so 192 gives (192 - 128) / 128 = 0.5 and 0 gives -1. The
  // wider integers are signed: 0x400000 / 0x800000 is 0.5 for 24 bits.
  const std::vector<Case> cases = {
      {"8-bit PCM", {.channels = 1, .bits = 8, .samples = Samples({128, 192, 0}, 1)}},
      {"16-bit PCM", {.channels = 1, .bits = 16, .samples = Samples({0, 16384, -32768}, 2)}},
      {"24-bit PCM", {.channels = 1, .bits = 24, .samples = Samples({0, 0x400000, -0x800000}, 3)}},
      {"32-bit PCM",
       {.channels = 1, .bits = 32, .samples = Samples({0, 0x40000000, INT32_MIN}, 4)}},
      {"32-bit float",
       {.format = 3, .channels = 1, .bits = 32, .samples = Floats({0, 0.5, -1}, false)}},
      {"64-bit float",
       {.format = 3, .channels = 1, .bits = 64, .samples = Floats({0, 0.5, -1}, true)}},
      {"extensible 16-bit PCM",
       {.channels = 1, .bits = 16, .samples = Samples({0, 16384, -32768}, 2), .extensible = true}},
  };
  for (const auto& c : cases) {
    const auto clip = AudioClip::DecodeWav("s.wav", Wav(c.layout));
    // Exact comparison works because these values are sums of powers of two, without rounding in
    // any of the encodings. No case sets a rate, so 22050 is the layout's default.
    EXPECT_THAT(clip->data(), ElementsAre(0.0f, 0.5f, -1.0f)) << c.what;
    EXPECT_EQ(clip->frequency(), 22050) << c.what;
  }
}

TEST(AssetTypesTest, MalformedWavFilesAreRefusedWithTheReason) {
  const Bytes good = Wav({.samples = Samples({1, 2, 3, 4}, 2)});
  // The sv suffix keeps the zero bytes: as a plain C string the literal would end at the first
  // one, inside the size field.
  Bytes dataFirst = ToBytes("RIFF\x10\0\0\0WAVEdata\x04\0\0\0"sv);
  // Supplies the four bytes the 'data' chunk announces, so the chunk is complete and only its
  // position is at fault.
  dataFirst.resize(dataFirst.size() + 4);
  Bytes oddChunk = ToBytes("RIFF\0\0\0\0WAVELIST"sv);
  // The size says 3 while four bytes follow, because the padding byte is not counted. A reader
  // that skips only 3 would look for the next chunk one byte too early and miss 'fmt '.
  Put(oddChunk, 3, 4);
  oddChunk.insert(oddChunk.end(), {1, 2, 3, 0});  // padded to an even size
  const Bytes fmtAndData = Wav({.samples = Samples({7, 8}, 2)});
  // Skips the 12-byte RIFF header of the second file and appends its 'fmt ' and 'data' chunks
  // after the odd one.
  oddChunk.insert(oddChunk.end(), fmtAndData.begin() + 12, fmtAndData.end());
  // This file must be accepted: two samples over two channels are one frame. Its RIFF size field
  // is 0, so decoding cannot depend on that field.
  ASSERT_EQ(AudioClip::DecodeWav("odd.wav", oddChunk)->samples(), 1);
  struct Case {
    std::string what;
    Bytes data;
    std::string reason;
  };
  // Cutting at 36 keeps the 12-byte header and the 24-byte 'fmt ' chunk and drops 'data' entirely.
  // Two channels of 16 bits need a block size of 4, so 3 is refused, and three samples are 6
  // bytes, one frame and a half.
  const std::vector<Case> cases = {
      {"not RIFF", ToBytes("OggS and more bytes"), "no RIFF WAVE header"},
      {"no chunks", ToBytes("RIFF\x04\0\0\0WAVE"sv), "no 'fmt ' chunk"},
      {"data before fmt", dataFirst, "'data' chunk comes before any 'fmt ' chunk"},
      {"no data", Bytes(good.begin(), good.begin() + 36), "no 'data' chunk"},
      {"cut data", Bytes(good.begin(), good.end() - 1), "'data' chunk runs past the end"},
      {"ADPCM", Wav({.format = 2, .bits = 4}), "unsupported WAV encoding (format 2, 4 bits)"},
      {"12 bits", Wav({.bits = 12}), "unsupported WAV encoding (format 1, 12 bits)"},
      {"16-bit float", Wav({.format = 3, .bits = 16}), "unsupported WAV encoding"},
      {"no channels", Wav({.channels = 0}), "unsupported channel count 0"},
      {"nine channels", Wav({.channels = 9}), "unsupported channel count 9"},
      {"rate zero", Wav({.rate = 0}), "unsupported sample rate 0"},
      {"block size", Wav({.blockAlign = 3}), "block size 3 does not match 2 channels of 16 bits"},
      {"partial frame", Wav({.samples = Samples({1, 2, 3}, 2)}), "partial sample frame"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(ErrorOf([&] { AudioClip::DecodeWav("s.wav", c.data); }), HasSubstr(c.reason))
        << c.what;
  }
}

TEST(AssetTypesTest, FontsNeedATableDirectoryInsideTheFile) {
  const Bytes font = testing::Ttf(u"Sans");
  Bytes noName = font;
  // A 12-byte header is followed by 16-byte table records, so 12 + 16 is the second record's tag.
  // This relies on the built font listing 'name' second. Without that table the font still loads,
  // taking its family name from the file name.
  noName[12 + 16] = 'x';  // the 'name' record becomes an unknown table
  EXPECT_EQ(Font::Decode("fonts/title.ttf", noName)->familyName(), "title");
  Bytes tableOutside = font;
  // The offset field comes after the record's 4-byte tag and 4-byte checksum. It is big-endian, so
  // 0x7F in its first byte points about 2 GB in, far beyond this small file.
  tableOutside[12 + 16 + 8] = 0x7F;  // the 'name' table's offset
  EXPECT_THAT(ErrorOf([&] { Font::Decode("f.ttf", ToBytes("not a font at all")); }),
              HasSubstr("not a TrueType or OpenType font"));
  EXPECT_THAT(ErrorOf([&] { Font::Decode("f.ttf", tableOutside); }),
              HasSubstr("its 'name' table lies outside the file"));
}

// Decoders are given every prefix of a valid file: each is decoded or refused, never read
// beyond its end (the sanitizer builds check that).
TEST(AssetTypesTest, EveryTruncationIsDecodedOrRefused) {
  const std::vector<std::pair<AssetType, Bytes>> files = {
      {AssetType::AudioClip, Wav({.extensible = true})},
      {AssetType::Font, testing::Ttf(u"Sans")},
      {AssetType::Texture, EncodeImage(3, 3)},
      {AssetType::Texture, EncodeImage(3, 3, ImageFormat::Jpeg)},
      {AssetType::Template, ToBytes(R"({"name": "a", "children": [{"name": "b"}]})")},
  };
  for (const auto& [type, file] : files) {
    // Starts with no bytes and stops one short of the whole file.
    for (std::size_t size = 0; size < file.size(); ++size) {
      try {
        // Each prefix is copied into a vector of its own, so a read past the cut leaves the
        // allocation, where a sanitizer can see it, instead of landing in the rest of the file.
        // Success and AssetError are both fine here; another exception type fails the test.
        DecodeAsset(type, "cut", Bytes(file.begin(), file.begin() + size), {});
      } catch (const AssetError&) {
      }
    }
  }
}

}  // namespace
}  // namespace qorvale::platform
