#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Math.h"
#include "platform/registry/AssetError.h"

namespace qorvale::platform {

// The kinds of asset a bundle holds. The numbers are stored in bundle files: never reuse one.
enum class AssetType : std::uint8_t {
  Text = 1,
  Texture = 2,
  Sprite = 3,
  SpriteAtlas = 4,
  AudioClip = 5,
  Font = 6,
  Template = 7,
  Scene = 8,
  AnimatorController = 9,
};

// "text", "texture", "sprite", "atlas", "audio", "font", "template", "scene",
// "controller".
const char* AssetTypeName(AssetType type);
// The type of a stored type number, or none for a number no type has.
std::optional<AssetType> AssetTypeFromNumber(std::uint8_t number);

// The last part of an entry name without its extension: "ui/login/LoginPanel.tpl" gives
// "LoginPanel".
std::string AssetNameOf(std::string_view entryName);

// What every loaded asset has: its type and its name (AssetNameOf its entry name; a sprite of
// an atlas has its name in the atlas). Assets are immutable
// once loaded and shared by everyone who loads them.
class Asset {
 public:
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;
  virtual ~Asset() = default;

  virtual AssetType type() const = 0;
  const std::string& name() const { return name_; }

 protected:
  explicit Asset(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

// Raw bytes: scripts, protocol files, configuration.
class TextAsset final : public Asset {
 public:
  static constexpr AssetType kType = AssetType::Text;
  TextAsset(std::string_view entryName, std::vector<std::uint8_t> bytes)
      : Asset(AssetNameOf(entryName)), bytes_(std::move(bytes)) {}
  AssetType type() const override { return kType; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A decoded image: RGBA, 8 bits per channel, rows from the top.
class Texture2D final : public Asset {
 public:
  static constexpr AssetType kType = AssetType::Texture;
  // Larger images are refused from their header, before any pixel memory is taken (a
  // hostile header cannot make us allocate more than 64 MiB of pixels).
  static constexpr int kMaxSide = 8192;
  static constexpr std::int64_t kMaxPixels = std::int64_t{4096} * 4096;

  // Decodes PNG or JPEG data. Throws AssetError for anything else, a width or height of 0
  // ("image width is 0"), a size over the limits ("image too large: W×H"), or a damaged image
  // ("damaged image: ...", also for image data beyond what the header's size needs).
  static std::shared_ptr<const Texture2D> Decode(std::string_view entryName,
                                                 std::span<const std::uint8_t> data);

  Texture2D(std::string_view entryName, int width, int height, std::vector<std::uint8_t> rgba);
  AssetType type() const override { return kType; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  // The pixel at (x, y) from the top left as 0xRRGGBBAA.
  std::uint32_t PixelAt(int x, int y) const;

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> pixels_;
};

// Finds a texture of the same bundle by entry name; null when there is none of that name
// or the entry is not a texture. Sprites and atlases name the texture they cut from.
using TextureLookup = std::function<std::shared_ptr<const Texture2D>(const std::string& name)>;

// A rectangle of a texture, in pixels from its top left.
class Sprite final : public Asset {
 public:
  static constexpr AssetType kType = AssetType::Sprite;
  // Description (JSON): {"texture": "<entry name of a texture>", "rect": [x, y, width, height]}.
  static std::shared_ptr<const Sprite> Decode(std::string_view entryName,
                                              std::span<const std::uint8_t> data,
                                              const TextureLookup& textures);

  Sprite(std::string name, std::shared_ptr<const Texture2D> texture, const Rect& rect);
  AssetType type() const override { return kType; }
  const std::shared_ptr<const Texture2D>& texture() const { return texture_; }
  const Rect& rect() const { return rect_; }

 private:
  std::shared_ptr<const Texture2D> texture_;
  Rect rect_;
};

// One texture cut into named sprites.
class SpriteAtlas final : public Asset {
 public:
  static constexpr AssetType kType = AssetType::SpriteAtlas;
  // Description (JSON): {"texture": "<entry name of a texture>",
  //                      "sprites": [{"name": "icon1", "rect": [x, y, width, height]}, ...]}
  // Sprite names are unique within an atlas.
  static std::shared_ptr<const SpriteAtlas> Decode(std::string_view entryName,
                                                   std::span<const std::uint8_t> data,
                                                   const TextureLookup& textures);

  SpriteAtlas(std::string_view entryName, std::shared_ptr<const Texture2D> texture,
              std::map<std::string, std::shared_ptr<const Sprite>, std::less<>> sprites);
  AssetType type() const override { return kType; }
  const std::shared_ptr<const Texture2D>& texture() const { return texture_; }
  // Null when the atlas has no sprite of that name.
  std::shared_ptr<const Sprite> GetSprite(std::string_view name) const;
  std::size_t spriteCount() const { return sprites_.size(); }
  std::vector<std::string> spriteNames() const;

 private:
  std::shared_ptr<const Texture2D> texture_;
  std::map<std::string, std::shared_ptr<const Sprite>, std::less<>> sprites_;
};

// Decoded sound: interleaved samples as floats from -1 to 1.
class AudioClip final : public Asset {
 public:
  static constexpr AssetType kType = AssetType::AudioClip;
  static constexpr int kMaxChannels = 8;
  static constexpr int kMaxFrequency = 384000;

  // Parses a RIFF WAVE file: PCM with 8, 16, 24 or 32 bits, or IEEE float with 32 or 64 bits
  // (also in the extensible format). Throws AssetError naming what is wrong for anything
  // else: a missing or damaged chunk, a chunk running past the end, an unsupported encoding.
  static std::shared_ptr<const AudioClip> DecodeWav(std::string_view entryName,
                                                    std::span<const std::uint8_t> data);

  AudioClip(std::string_view entryName, int channels, int frequency, std::vector<float> data);
  AssetType type() const override { return kType; }
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }
  // Sample frames per channel.
  std::int64_t samples() const { return static_cast<std::int64_t>(data_.size()) / channels_; }
  double length() const { return static_cast<double>(samples()) / frequency_; }
  const std::vector<float>& data() const { return data_; }

 private:
  int channels_;
  int frequency_;
  std::vector<float> data_;
};

// A TrueType or OpenType font, kept as its file bytes for whoever renders text.
class Font final : public Asset {
 public:
  static constexpr AssetType kType = AssetType::Font;
  // Checks the font's table directory; throws AssetError when it is not a font file or a
  // table lies outside the data.
  static std::shared_ptr<const Font> Decode(std::string_view entryName,
                                            std::span<const std::uint8_t> data);

  Font(std::string_view entryName, std::string familyName, std::vector<std::uint8_t> bytes);
  AssetType type() const override { return kType; }
  // The family name recorded in the font ("Noto Sans"), or the asset's name when the font
  // records none.
  const std::string& familyName() const { return familyName_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::string familyName_;
  std::vector<std::uint8_t> bytes_;
};

// Decodes the data of a bundle entry of the given type (templates and scenes included).
// Throws AssetError when the data is not a valid asset of that type.
std::shared_ptr<const Asset> DecodeAsset(AssetType type, std::string_view entryName,
                                         std::vector<std::uint8_t> data,
                                         const TextureLookup& textures);

}  // namespace qorvale::platform
