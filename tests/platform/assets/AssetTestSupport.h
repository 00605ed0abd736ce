#pragma once

// Fixtures of the asset tests: images encoded with stb_image_write, WAV and font files built
// byte by byte, and bundles written straight from the documented layout, so that a test can
// give a bundle any header and index it likes (hostile ones included).

#include <stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/assets/BundleArchive.h"

namespace qorvale::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(std::string_view text) {
  return {text.begin(), text.end()};
}

inline void Put(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

inline void PutBe(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// Pixel (x, y) of the test images: a pattern every pixel of which differs.
inline std::uint32_t TestPixel(int x, int y) {
  return (static_cast<std::uint32_t>(x * 40) << 24) | (static_cast<std::uint32_t>(y * 30) << 16) |
         (static_cast<std::uint32_t>(x + y) << 8) | 0xFF;
}

enum class ImageFormat { Png, Jpeg, Bmp };

inline Bytes EncodeImage(int width, int height, ImageFormat format = ImageFormat::Png) {
  Bytes rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      PutBe(rgba, TestPixel(x, y), 4);
    }
  }
  Bytes out;
  const auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<Bytes*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), p, p + size);
  };
  switch (format) {
    case ImageFormat::Png:
      stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4);
      break;
    case ImageFormat::Jpeg:
      stbi_write_jpg_to_func(append, &out, width, height, 4, rgba.data(), 100);
      break;
    case ImageFormat::Bmp:
      stbi_write_bmp_to_func(append, &out, width, height, 4, rgba.data());
      break;
  }
  return out;
}

// A WAV file: the 'fmt ' chunk of the given encoding, then the 'data' chunk.
struct WavLayout {
  std::uint16_t format = 1;
  std::uint16_t channels = 2;
  std::uint32_t rate = 22050;
  std::uint16_t bits = 16;
  std::optional<std::uint16_t> blockAlign = std::nullopt;  // default: channels * bits / 8
  Bytes samples = {};
  bool extensible = false;  // format goes into the extensible sub-format
};

inline Bytes Wav(const WavLayout& layout) {
  Bytes fmt;
  Put(fmt, layout.extensible ? 0xFFFE : layout.format, 2);
  Put(fmt, layout.channels, 2);
  Put(fmt, layout.rate, 4);
  Put(fmt, layout.rate * layout.channels * layout.bits / 8, 4);
  Put(fmt,
      layout.blockAlign.value_or(static_cast<std::uint16_t>(layout.channels * layout.bits / 8)), 2);
  Put(fmt, layout.bits, 2);
  if (layout.extensible) {
    Put(fmt, 22, 2);
    Put(fmt, layout.bits, 2);
    Put(fmt, 3, 4);
    Put(fmt, layout.format, 2);
    const std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), guidTail, guidTail + 14);
  }
  Bytes out = ToBytes("RIFF");
  Put(out, 4 + 8 + fmt.size() + 8 + layout.samples.size(), 4);
  for (const char c : std::string_view("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
  Put(out, fmt.size(), 4);
  out.insert(out.end(), fmt.begin(), fmt.end());
  for (const char c : std::string_view("data")) out.push_back(static_cast<std::uint8_t>(c));
  Put(out, layout.samples.size(), 4);
  out.insert(out.end(), layout.samples.begin(), layout.samples.end());
  return out;
}

// A TrueType file with a 'name' table giving the family name in the Windows Unicode record
// (UTF-16BE), and a dummy 'head' table.
inline Bytes Ttf(const std::u16string& family) {
  Bytes name;
  PutBe(name, 0, 2);                  // format
  PutBe(name, 1, 2);                  // count
  PutBe(name, 6 + 12, 2);             // string storage offset
  PutBe(name, 3, 2);                  // Windows
  PutBe(name, 1, 2);                  // Unicode BMP
  PutBe(name, 0x409, 2);              // English
  PutBe(name, 1, 2);                  // family name
  PutBe(name, family.size() * 2, 2);  // length
  PutBe(name, 0, 2);                  // offset
  for (const char16_t c : family) PutBe(name, c, 2);
  const Bytes head(54, 0);
  Bytes out;
  PutBe(out, 0x00010000, 4);
  PutBe(out, 2, 2);
  PutBe(out, 32, 2);
  PutBe(out, 1, 2);
  PutBe(out, 0, 2);
  const std::size_t first = 12 + 2 * 16;
  const auto record = [&out](const char* tag, std::size_t offset, std::size_t size) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
    PutBe(out, 0, 4);
    PutBe(out, offset, 4);
    PutBe(out, size, 4);
  };
  record("head", first, head.size());
  record("name", first + head.size(), name.size());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// One entry of a bundle built by RawBundle; unset offset and size are the true ones.
struct RawEntry {
  std::string name;
  std::uint8_t type = 1;
  std::string data = {};
  std::optional<std::uint64_t> offset = std::nullopt;
  std::optional<std::uint64_t> size = std::nullopt;
};

// Header values to write instead of the true ones.
struct RawHeader {
  std::optional<std::uint32_t> version = std::nullopt;
  std::optional<std::uint32_t> count = std::nullopt;
  std::optional<std::uint64_t> indexOffset = std::nullopt;
  std::optional<std::uint64_t> indexSize = std::nullopt;
};

// A bundle in the documented layout with correct checksums over whatever it says.
inline Bytes RawBundle(const std::vector<RawEntry>& entries, const RawHeader& header = {}) {
  Bytes out(platform::bundle_format::kHeaderSize, 0);
  Bytes index;
  for (const auto& entry : entries) {
    const std::uint64_t offset = out.size();
    out.insert(out.end(), entry.data.begin(), entry.data.end());
    Put(index, entry.offset.value_or(offset), 8);
    Put(index, entry.size.value_or(entry.data.size()), 8);
    Put(index, platform::bundle_format::Crc32(ToBytes(entry.data)), 4);
    index.push_back(entry.type);
    index.push_back(0);
    Put(index, entry.name.size(), 2);
    index.insert(index.end(), entry.name.begin(), entry.name.end());
  }
  Bytes head = ToBytes("QVBUNDLE");
  Put(head, header.version.value_or(1), 4);
  Put(head, header.count.value_or(static_cast<std::uint32_t>(entries.size())), 4);
  Put(head, header.indexOffset.value_or(out.size()), 8);
  Put(head, header.indexSize.value_or(index.size()), 8);
  Put(head, platform::bundle_format::Crc32(index), 4);
  Put(head, platform::bundle_format::Crc32(head), 4);
  std::memcpy(out.data(), head.data(), head.size());
  out.insert(out.end(), index.begin(), index.end());
  return out;
}

}  // namespace qorvale::testing
