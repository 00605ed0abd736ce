#pragma once

// Fixtures of the asset tests: images encoded with libpng and libjpeg or built chunk by chunk,
// WAV and font files built byte by byte, and bundles written straight from the documented
// layout, so that a test can give an image or a bundle any header it likes (hostile ones
// included).

// jpeglib.h wants FILE and size_t declared first.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// The rows of the test pattern, RGBA.
inline Bytes TestPixels(int width, int height) {
  Bytes rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      PutBe(rgba, TestPixel(x, y), 4);
    }
  }
  return rgba;
}

// A PNG written by libpng: `rows` are the samples of every row, packed as the colour type and
// bit depth say. Fixtures are valid, so libpng's default error handling (abort) never runs.
struct PngLayout {
  int width = 1;
  int height = 1;
  int colorType = PNG_COLOR_TYPE_RGBA;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<png_color> palette = {};
  Bytes transparency = {};  // tRNS: one alpha a palette entry
  Bytes rows = {};
};

inline Bytes EncodePng(const PngLayout& layout) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t size) {
        auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) {
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  }
  if (!layout.transparency.empty()) {
    png_set_tRNS(png, info, layout.transparency.data(),
                 static_cast<int>(layout.transparency.size()), nullptr);
  }
  png_write_info(png, info);
  const std::size_t rowBytes = layout.rows.size() / static_cast<std::size_t>(layout.height);
  std::vector<png_bytep> rows;
  for (int y = 0; y < layout.height; ++y) {
    rows.push_back(const_cast<png_bytep>(layout.rows.data()) + rowBytes * y);
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A JPEG written by libjpeg at quality 100 from `samples`, `components` bytes a pixel in
// `space` (JCS_EXT_RGBA, JCS_GRAYSCALE or JCS_CMYK).
struct JpegLayout {
  int width = 1;
  int height = 1;
  J_COLOR_SPACE space = JCS_EXT_RGBA;
  int components = 4;
  bool progressive = false;
  Bytes samples = {};
};

inline Bytes EncodeJpeg(const JpegLayout& layout) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(layout.width);
  cinfo.image_height = static_cast<JDIMENSION>(layout.height);
  cinfo.input_components = layout.components;
  cinfo.in_color_space = layout.space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  if (layout.progressive) {
    jpeg_simple_progression(&cinfo);
  }
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t rowBytes = static_cast<std::size_t>(layout.width * layout.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(layout.samples.data()) + cinfo.next_scanline * rowBytes;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// A BMP of 24-bit pixels: an image format the textures do not take.
inline Bytes EncodeBmp(int width, int height) {
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const std::size_t pixelBytes = rowBytes * static_cast<std::size_t>(height);
  Bytes out = {'B', 'M'};
  Put(out, 54 + pixelBytes, 4);
  Put(out, 0, 4);
  Put(out, 54, 4);  // where the pixels start
  Put(out, 40, 4);  // BITMAPINFOHEADER
  Put(out, static_cast<std::uint64_t>(width), 4);
  Put(out, static_cast<std::uint64_t>(height), 4);
  Put(out, 1, 2);   // planes
  Put(out, 24, 2);  // bits a pixel
  Put(out, 0, 4);   // uncompressed
  Put(out, pixelBytes, 4);
  Put(out, 2835, 4);
  Put(out, 2835, 4);
  Put(out, 0, 4);
  Put(out, 0, 4);
  out.resize(out.size() + pixelBytes, 0x80);
  return out;
}

enum class ImageFormat { Png, Jpeg, Bmp };

// The test pattern as an RGBA PNG, an RGB JPEG (its alpha dropped) or a BMP.
inline Bytes EncodeImage(int width, int height, ImageFormat format = ImageFormat::Png) {
  switch (format) {
    case ImageFormat::Png:
      return EncodePng({.width = width, .height = height, .rows = TestPixels(width, height)});
    case ImageFormat::Jpeg:
      return EncodeJpeg({.width = width, .height = height, .samples = TestPixels(width, height)});
    case ImageFormat::Bmp:
      return EncodeBmp(width, height);
  }
  return {};
}

// A PNG chunk: length, type, data and the CRC over type and data.
inline void PutPngChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBe(out, data.size(), 4);
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe(out, crc32(0, &out[start], static_cast<uInt>(out.size() - start)), 4);
}

// An RGBA PNG of any claimed size whose image data is `idat`, cut into IDAT chunks of at
// most `chunkSize` bytes.
inline Bytes RawPng(std::uint32_t width, std::uint32_t height, const Bytes& idat,
                    std::size_t chunkSize = SIZE_MAX) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBe(header, width, 4);
  PutBe(header, height, 4);
  header.insert(header.end(), {8, PNG_COLOR_TYPE_RGBA, 0, 0, 0});
  PutPngChunk(out, "IHDR", header);
  for (std::size_t at = 0; at < idat.size(); at += chunkSize) {
    const std::size_t size = std::min(chunkSize, idat.size() - at);
    PutPngChunk(out, "IDAT", Bytes(idat.begin() + at, idat.begin() + at + size));
  }
  PutPngChunk(out, "IEND", {});
  return out;
}

inline Bytes Zlib(const Bytes& raw) {
  Bytes out(compressBound(static_cast<uLong>(raw.size())));
  uLongf size = out.size();
  compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// A zlib stream of `mebibytes` MiB (at least 1) of zero bytes, made without deflating them all:
// after a full flush deflate starts afresh, so every further mebibyte compresses to the same bytes.
inline Bytes ZerosZlib(std::size_t mebibytes) {
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  Bytes zeros(std::size_t{1} << 20, 0);
  const auto deflateZeros = [&](std::size_t size, int flush) {
    Bytes out(std::size_t{1} << 16);
    Bytes compressed;
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(size);
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      compressed.insert(compressed.end(), out.data(), out.data() + out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    return compressed;
  };
  Bytes compressed = deflateZeros(zeros.size(), Z_FULL_FLUSH);
  const Bytes again = deflateZeros(zeros.size(), Z_FULL_FLUSH);
  for (std::size_t i = 1; i < mebibytes; ++i) {
    compressed.insert(compressed.end(), again.begin(), again.end());
  }
  Bytes end = deflateZeros(0, Z_FINISH);
  deflateEnd(&stream);
  // The Adler-32 of n zero bytes: the byte sum stays 1 and the second sum is n.
  end.resize(end.size() - 4);
  compressed.insert(compressed.end(), end.begin(), end.end());
  PutBe(compressed, ((mebibytes << 20) % 65521) << 16 | 1, 4);
  return compressed;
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
