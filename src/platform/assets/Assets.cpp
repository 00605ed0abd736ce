/*
 * Turns the raw bytes of a bundle entry into an immutable, shared asset object. DecodeAsset picks
 * a decoder by type; each decoder in turn checks headers and sizes before it reads the fields
 * behind them, and throws AssetError instead of returning a partly built asset. Sprites and
 * atlases also take a lookup through which they find the texture they cut from, and then share
 * ownership of it. The small readers at the top turn bytes into integers without checking lengths,
 * so the size checks in their callers have to come first. No state is kept between calls.
 */
#include "platform/assets/Assets.h"

#include <cstring>

#include "platform/assets/AnimatorController.h"
#include "platform/assets/ImageDecoders.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/registry/Json.h"

namespace qorvale::platform {

namespace {

// The size test comes first so that memcmp does not read past the end of short or empty data.
bool IsPng(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return data.size() >= sizeof kSignature && std::memcmp(data.data(), kSignature, 8) == 0;
}

bool IsJpeg(std::span<const std::uint8_t> data) {
  return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Resolves the "texture" member to a loaded texture and never returns null, so callers dereference
// the result without a test. An empty lookup function is treated like a lookup that finds nothing,
// because calling an empty std::function would throw std::bad_function_call instead of an
// AssetError.
std::shared_ptr<const Texture2D> RequireTexture(const nlohmann::json& description,
                                                const std::string& where,
                                                const TextureLookup& textures) {
  const std::string name = json_input::String(json_input::Member(description, "texture", where),
                                              "'texture' of " + where);
  auto texture = textures ? textures(name) : nullptr;
  if (!texture) {
    throw AssetError(where + ": texture '" + name + "' is not a texture of this bundle");
  }
  return texture;
}

// Reads x, y, width and height, and requires a non-empty area within the texture. Touching the far
// edge is allowed: in a texture 64 wide, x 48 with width 16 passes (64 is not greater than 64),
// while width 17 is refused.
Rect SpriteRect(const nlohmann::json& value, const Texture2D& texture, const std::string& where) {
  const auto n = json_input::Numbers(value, 4, "'rect' of " + where);
  const Rect rect{n[0], n[1], n[2], n[3]};
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 ||
      rect.x + rect.width > static_cast<float>(texture.width()) ||
      rect.y + rect.height > static_cast<float>(texture.height())) {
    throw AssetError("'rect' of " + where + " does not lie inside its " +
                     std::to_string(texture.width()) + "x" + std::to_string(texture.height()) +
                     " texture");
  }
  return rect;
}

// Little-endian and big-endian readers over data whose size the caller has checked.
std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit. The bytes 78 56 34 12 give 0x12345678.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Appends one code point as one to four bytes, six bits in each continuation byte. For example
// 0xE9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29, so C3 A9. Surrogates are not filtered
// here; Utf16BeToUtf8 replaces them before calling.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string Utf16BeToUtf8(std::span<const std::uint8_t> text) {
  std::string out;
  // Steps by whole 16-bit units, so an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    std::uint32_t code = Be16(&text[i]);
    // A high surrogate counts only with a complete unit after it, hence the i + 3 bound before the
    // second read.
    if (code >= 0xD800 && code < 0xDC00 && i + 3 < text.size()) {
      const std::uint32_t low = Be16(&text[i + 2]);
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        // The extra step of 2 keeps the low half from being read again as a character of its own.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate still present at this point had no partner and has no valid UTF-8 form, so
    // U+FFFD stands in for it.
    AppendUtf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
  }
  return out;
}

// The family name (name id 1) of a font's 'name' table: the Windows Unicode record if there
// is one, else the Macintosh Roman one; empty when there is neither.
std::string FamilyName(std::span<const std::uint8_t> table) {
  if (table.size() < 6) {
    throw AssetError("its 'name' table is too short");
  }
  const std::size_t count = Be16(&table[2]);
  const std::size_t strings = Be16(&table[4]);
  // Six header bytes are followed by 12 bytes per record. Checking the whole list once lets the
  // loop read every record field without further tests.
  if (6 + count * 12 > table.size()) {
    throw AssetError("its 'name' table lists more records than it holds");
  }
  std::string mac;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* record = &table[6 + i * 12];
    const std::uint16_t platform = Be16(record);
    const std::uint16_t encoding = Be16(record + 2);
    const std::uint16_t nameId = Be16(record + 6);
    const std::size_t length = Be16(record + 8);
    // The record's offset counts from the start of the string storage, which itself counts from
    // the start of the table. The sum is held in size_t, so two 16-bit values cannot wrap.
    const std::size_t offset = strings + Be16(record + 10);
    // Skipping comes before the bounds check, so a misplaced string under another name id does not
    // cause the font to be refused.
    if (nameId != 1) {
      continue;
    }
    if (offset + length > table.size()) {
      throw AssetError("a name of its 'name' table lies outside the table");
    }
    const auto text = table.subspan(offset, length);
    if (platform == 3 && (encoding == 1 || encoding == 10)) {
      // The Windows record wins at once, even if a Macintosh name was already found; records after
      // it are not examined.
      return Utf16BeToUtf8(text);
    }
    // Only the first non-empty Macintosh name is kept, and the loop goes on because a Windows
    // record may still follow. Bytes from 0x80 up are not mapped from Mac Roman; each becomes
    // U+FFFD.
    if (platform == 1 && encoding == 0 && mac.empty()) {
      for (const std::uint8_t c : text) {
        AppendUtf8(mac, c < 0x80 ? c : 0xFFFD);
      }
    }
  }
  return mac;
}

}  // namespace

const char* AssetTypeName(AssetType type) {
  switch (type) {
    case AssetType::Text:
      return "text";
    case AssetType::Texture:
      return "texture";
    case AssetType::Sprite:
      return "sprite";
    case AssetType::SpriteAtlas:
      return "atlas";
    case AssetType::AudioClip:
      return "audio";
    case AssetType::Font:
      return "font";
    case AssetType::Template:
      return "template";
    case AssetType::Scene:
      return "scene";
    case AssetType::AnimatorController:
      return "controller";
  }
  // Reached only for a value that is none of the enumerators, such as one cast from an unchecked
  // number.
  return "unknown";
}

// The range test relies on the type numbers running from 1 to 9 without gaps. A type added after
// AnimatorController needs the upper bound moved, or its stored number yields nullopt.
std::optional<AssetType> AssetTypeFromNumber(std::uint8_t number) {
  if (number >= static_cast<std::uint8_t>(AssetType::Text) &&
      number <= static_cast<std::uint8_t>(AssetType::AnimatorController)) {
    return static_cast<AssetType>(number);
  }
  return std::nullopt;
}

std::string AssetNameOf(std::string_view entryName) {
  const auto slash = entryName.rfind('/');
  // The directory is cut off before the extension is looked for, so a dot in a directory name has
  // no effect: "v1.2/readme" gives "readme".
  std::string_view last = slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
  const auto dot = last.rfind('.');
  // Only the last extension goes ("a.tar.gz" gives "a.tar"), and a leading dot is part of the
  // name, so ".config" stays whole instead of becoming empty.
  if (dot != std::string_view::npos && dot > 0) {
    last = last.substr(0, dot);
  }
  return std::string(last);
}

// Precondition: rgba holds width * height * 4 bytes. The constructor does not check this, and
// PixelAt tests coordinates only against width and height before indexing.
Texture2D::Texture2D(std::string_view entryName, int width, int height,
                     std::vector<std::uint8_t> rgba)
    : Asset(AssetNameOf(entryName)), width_(width), height_(height), pixels_(std::move(rgba)) {}

std::uint32_t Texture2D::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    throw std::out_of_range("pixel outside the texture");
  }
  // Four bytes per pixel, rows stored one after another: in a texture 100 wide, (3, 2) starts at
  // (2 * 100 + 3) * 4 = 812. Reading big-endian puts red in the top byte.
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                          static_cast<std::size_t>(x)) *
                         4;
  return Be32(&pixels_[at]);
}

// The format is chosen by the leading bytes, not by the extension of the entry name, which serves
// only to name the asset.
std::shared_ptr<const Texture2D> Texture2D::Decode(std::string_view entryName,
                                                   std::span<const std::uint8_t> data) {
  if (!IsPng(data) && !IsJpeg(data)) {
    throw AssetError("not a PNG or JPEG image");
  }
  image::Pixels pixels = IsPng(data) ? image::DecodePng(data) : image::DecodeJpeg(data);
  return std::make_shared<const Texture2D>(entryName, pixels.width, pixels.height,
                                           std::move(pixels.rgba));
}

// Takes the rectangle as given; both Decode functions run it through SpriteRect first, and other
// callers must keep it inside the texture themselves.
Sprite::Sprite(std::string name, std::shared_ptr<const Texture2D> texture, const Rect& rect)
    : Asset(std::move(name)), texture_(std::move(texture)), rect_(rect) {}

std::shared_ptr<const Sprite> Sprite::Decode(std::string_view entryName,
                                             std::span<const std::uint8_t> data,
                                             const TextureLookup& textures) {
  const nlohmann::json description = json_input::Parse(data);
  if (!description.is_object()) {
    throw AssetError("a sprite description must be a JSON object");
  }
  const std::string where = "the sprite";
  auto texture = RequireTexture(description, where, textures);
  // The texture has to be resolved before this step, since the rectangle is checked against its
  // size.
  const Rect rect = SpriteRect(json_input::Member(description, "rect", where), *texture, where);
  return std::make_shared<const Sprite>(AssetNameOf(entryName), std::move(texture), rect);
}

SpriteAtlas::SpriteAtlas(std::string_view entryName, std::shared_ptr<const Texture2D> texture,
                         std::map<std::string, std::shared_ptr<const Sprite>, std::less<>> sprites)
    : Asset(AssetNameOf(entryName)), texture_(std::move(texture)), sprites_(std::move(sprites)) {}

// Builds the sprites in description order, all sharing one texture object. One invalid or repeated
// sprite refuses the whole atlas, while an empty list gives an atlas without sprites.
std::shared_ptr<const SpriteAtlas> SpriteAtlas::Decode(std::string_view entryName,
                                                       std::span<const std::uint8_t> data,
                                                       const TextureLookup& textures) {
  const nlohmann::json description = json_input::Parse(data);
  if (!description.is_object()) {
    throw AssetError("an atlas description must be a JSON object");
  }
  auto texture = RequireTexture(description, "the atlas", textures);
  const auto& list = json_input::Member(description, "sprites", "the atlas");
  if (!list.is_array()) {
    throw AssetError("'sprites' of the atlas must be an array");
  }
  std::map<std::string, std::shared_ptr<const Sprite>, std::less<>> sprites;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& item = list[i];
    const std::string where = "sprite " + std::to_string(i) + " of the atlas";
    if (!item.is_object()) {
      throw AssetError(where + " must be an object");
    }
    std::string name =
        json_input::String(json_input::Member(item, "name", where), where + "'s name");
    // Until the name is known, errors can only point to the sprite by index; from here on they use
    // its name.
    const std::string named = "sprite '" + name + "'";
    const Rect rect = SpriteRect(json_input::Member(item, "rect", named), *texture, named);
    // Tested explicitly because emplace would silently keep the first sprite and drop the second.
    if (sprites.contains(name)) {
      throw AssetError("the atlas names sprite '" + name + "' twice");
    }
    // The name is copied here because it is moved into the map as key right after. The sprite
    // holds its own reference to the texture, so it stays usable after the atlas is released.
    auto sprite = std::make_shared<const Sprite>(name, texture, rect);
    sprites.emplace(std::move(name), std::move(sprite));
  }
  return std::make_shared<const SpriteAtlas>(entryName, std::move(texture), std::move(sprites));
}

std::shared_ptr<const Sprite> SpriteAtlas::GetSprite(std::string_view name) const {
  // The map's std::less<> comparator allows the search by string_view without building a temporary
  // string.
  const auto it = sprites_.find(name);
  return it != sprites_.end() ? it->second : nullptr;
}

// Names come out in the map's sorted order, not in the order of the description.
std::vector<std::string> SpriteAtlas::spriteNames() const {
  std::vector<std::string> names;
  names.reserve(sprites_.size());
  for (const auto& [name, sprite] : sprites_) {
    names.push_back(name);
  }
  return names;
}

// Both channels and frequency must be non-zero, because samples() divides by the one and length()
// by the other. DecodeWav ensures this before it constructs a clip.
AudioClip::AudioClip(std::string_view entryName, int channels, int frequency,
                     std::vector<float> data)
    : Asset(AssetNameOf(entryName)),
      channels_(channels),
      frequency_(frequency),
      data_(std::move(data)) {}

// Walks the chunks up to the first 'data' chunk, using the latest 'fmt ' chunk before it, then
// converts every sample to float. Chunks with other ids are skipped, but their size is still
// checked.
std::shared_ptr<const AudioClip> AudioClip::DecodeWav(std::string_view entryName,
                                                      std::span<const std::uint8_t> data) {
  if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
      std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
    throw AssetError("not a WAV file (no RIFF WAVE header)");
  }
  // Chunks are read within the bytes there are; writers that stream often leave the RIFF
  // size wrong, so it is not trusted.
  enum class Encoding { None, Pcm, Float };
  Encoding encoding = Encoding::None;
  int channels = 0;
  std::uint32_t frequency = 0;
  int bits = 0;
  std::size_t blockAlign = 0;
  // Optional so that an empty 'data' chunk, which gives a clip of no samples, differs from a
  // missing one, which is an error.
  std::optional<std::span<const std::uint8_t>> samples;
  std::size_t at = 12;
  // Padding can carry the position one past the end; this test then stops the loop. It also
  // guarantees that the subtraction below cannot wrap.
  while (at + 8 <= data.size() && !samples) {
    const std::uint8_t* header = &data[at];
    const std::size_t size = Le32(header + 4);
    at += 8;
    if (size > data.size() - at) {
      throw AssetError(std::string("its '") +
                       std::string(reinterpret_cast<const char*>(header), 4) +
                       "' chunk runs past the end of the file");
    }
    const auto body = data.subspan(at, size);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (size < 16) {
        throw AssetError("its 'fmt ' chunk is too short");
      }
      std::uint16_t format = Le16(&body[0]);
      channels = Le16(&body[2]);
      frequency = Le32(&body[4]);
      blockAlign = Le16(&body[12]);
      bits = Le16(&body[14]);
      // 0xFFFE marks the extensible layout, where the actual format code is the first two bytes of
      // the sub-format GUID at offset 24. It then goes through the same checks as a plain code.
      if (format == 0xFFFE) {
        if (size < 40) {
          throw AssetError("its extensible 'fmt ' chunk is too short");
        }
        format = Le16(&body[24]);
      }
      if (format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        encoding = Encoding::Pcm;
      } else if (format == 3 && (bits == 32 || bits == 64)) {
        encoding = Encoding::Float;
      } else {
        throw AssetError("unsupported WAV encoding (format " + std::to_string(format) + ", " +
                         std::to_string(bits) + " bits)");
      }
      if (channels < 1 || channels > kMaxChannels) {
        throw AssetError("unsupported channel count " + std::to_string(channels));
      }
      if (frequency < 1 || frequency > static_cast<std::uint32_t>(kMaxFrequency)) {
        throw AssetError("unsupported sample rate " + std::to_string(frequency));
      }
      // The conversion below assumes tightly packed samples, so stereo 16-bit must have blocks of
      // 2 * 16 / 8 = 4 bytes. With channels and bits already checked, this also rules out a zero
      // divisor for the partial frame test.
      if (blockAlign != static_cast<std::size_t>(channels * bits / 8)) {
        throw AssetError("its block size " + std::to_string(blockAlign) + " does not match " +
                         std::to_string(channels) + " channels of " + std::to_string(bits) +
                         " bits");
      }
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (encoding == Encoding::None) {
        throw AssetError("its 'data' chunk comes before any 'fmt ' chunk");
      }
      if (size % blockAlign != 0) {
        throw AssetError("its 'data' chunk holds a partial sample frame");
      }
      samples = body;
    }
    // A chunk of 5 bytes advances the position by 6. The stored size leaves out the padding byte.
    at += size + (size & 1);  // chunks are padded to an even size
  }
  if (!samples) {
    throw AssetError(encoding == Encoding::None ? "it has no 'fmt ' chunk"
                                                : "it has no 'data' chunk");
  }
  const std::size_t width = static_cast<std::size_t>(bits) / 8;
  // Counts samples over all channels, not frames: 40 bytes of 16-bit stereo give 20 floats for 10
  // frames. The division is exact because the data was found to be whole frames.
  std::vector<float> out(samples->size() / width);
  const std::uint8_t* p = samples->data();
  for (float& sample : out) {
    if (encoding == Encoding::Float) {
      if (bits == 32) {
        float value = 0;
        // Copied with memcpy because the sample may start at an address not aligned for a float.
        std::memcpy(&value, p, 4);
        sample = value;
      } else {
        double value = 0;
        std::memcpy(&value, p, 8);
        sample = static_cast<float>(value);
      }
    } else if (bits == 8) {
      // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1, 128 gives 0 and 255 gives
      // 127 / 128.
      sample = static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
    } else if (bits == 16) {
      // The cast to a signed type restores negative values: 0x8000 becomes -32768 and so -1, while
      // 0x4000 gives 0.5.
      sample = static_cast<float>(static_cast<std::int16_t>(Le16(p))) / 32768.0f;
    } else if (bits == 24) {
      // The three bytes go into the top of a 32-bit word so that the shift back down by 8 extends
      // the sign: FF FF FF becomes 0xFFFFFF00, which is -256, and then -1.
      const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                   static_cast<std::uint32_t>(p[1]) << 16 |
                                                   static_cast<std::uint32_t>(p[2]) << 24) >>
                         8;
      sample = static_cast<float>(value) / 8388608.0f;
    } else {
      sample = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(Le32(p))) /
                                  2147483648.0);
    }
    p += width;
  }
  return std::make_shared<const AudioClip>(entryName, channels, static_cast<int>(frequency),
                                           std::move(out));
}

Font::Font(std::string_view entryName, std::string familyName, std::vector<std::uint8_t> bytes)
    : Asset(AssetNameOf(entryName)), familyName_(std::move(familyName)), bytes_(std::move(bytes)) {
  // Covers a font without a 'name' table as well as one whose table has no usable family name. The
  // base class is already constructed here, so name() is valid.
  if (familyName_.empty()) {
    familyName_ = name();
  }
}

// Checks that every listed table lies within the data, but reads only 'name'. The contents of the
// other tables are left to whoever uses the bytes.
std::shared_ptr<const Font> Font::Decode(std::string_view entryName,
                                         std::span<const std::uint8_t> data) {
  if (data.size() < 12) {
    throw AssetError("too short for a font file");
  }
  const std::uint32_t version = Be32(data.data());
  if (version != 0x00010000 && version != 0x74727565 /* 'true' */ &&
      version != 0x4F54544F /* 'OTTO' */) {
    throw AssetError("not a TrueType or OpenType font");
  }
  const std::size_t tables = Be16(&data[4]);
  // The header takes 12 bytes and each directory record 16, so 10 tables need at least 172 bytes.
  if (12 + tables * 16 > data.size()) {
    throw AssetError("its table directory runs past the end of the file");
  }
  std::string family;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::uint8_t* record = &data[12 + i * 16];
    // Held in 64 bits so that the sum of two 32-bit values cannot wrap; in 32 bits, 0xFFFFFFFF + 2
    // would come out as 1 and pass the bounds check.
    const std::uint64_t offset = Be32(record + 8);
    const std::uint64_t length = Be32(record + 12);
    if (offset + length > data.size()) {
      throw AssetError("its '" + std::string(reinterpret_cast<const char*>(record), 4) +
                       "' table lies outside the file");
    }
    if (std::memcmp(record, "name", 4) == 0) {
      family = FamilyName(data.subspan(offset, length));
    }
  }
  // Copies the whole file, because the span only borrows the caller's bytes while the font keeps
  // its own.
  return std::make_shared<const Font>(entryName, std::move(family),
                                      std::vector<std::uint8_t>(data.begin(), data.end()));
}

// Owns data for the length of the call: a text asset takes the buffer over by move, the other
// types decode from it. The buffer is destroyed on return, so a decoder must copy whatever its
// asset keeps.
std::shared_ptr<const Asset> DecodeAsset(AssetType type, std::string_view entryName,
                                         std::vector<std::uint8_t> data,
                                         const TextureLookup& textures) {
  switch (type) {
    case AssetType::Text:
      return std::make_shared<const TextAsset>(entryName, std::move(data));
    case AssetType::Texture:
      return Texture2D::Decode(entryName, data);
    case AssetType::Sprite:
      return Sprite::Decode(entryName, data, textures);
    case AssetType::SpriteAtlas:
      return SpriteAtlas::Decode(entryName, data, textures);
    case AssetType::AudioClip:
      return AudioClip::DecodeWav(entryName, data);
    case AssetType::Font:
      return Font::Decode(entryName, data);
    case AssetType::Template:
      return ObjectTemplate::Parse(entryName, data);
    case AssetType::Scene:
      return SceneAsset::Parse(entryName, data);
    case AssetType::AnimatorController:
      return RuntimeAnimatorController::Parse(entryName, data);
  }
  // Reached only when type holds a value outside the enumeration; AssetTypeFromNumber filters such
  // numbers out for callers that use it.
  throw AssetError("unknown asset type");
}

}  // namespace qorvale::platform
