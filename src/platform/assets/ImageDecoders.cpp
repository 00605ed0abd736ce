#include "platform/assets/ImageDecoders.h"

// jpeglib.h wants FILE and size_t declared first.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/assets/Assets.h"

// Both libraries report errors by longjmp. Every call into them that can fail runs in a
// small function of its own (the "phases" below) whose frame holds no C++ object, so the
// jump skips no destructor; the C++ code around a phase owns the library state and the pixel
// buffer, and turns a failed phase into an AssetError.

namespace qorvale::platform::image {

namespace {

constexpr std::size_t kMessageSize = 256;

std::uint32_t Be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

[[noreturn]] void Damaged(std::string_view reason) {
  throw AssetError("damaged image: " + std::string(reason));
}

// --- PNG ---------------------------------------------------------------------------------

// Larger chunks are refused before libpng allocates for them (image data is bounded by the
// header instead). Game textures carry no megabytes of metadata.
constexpr png_alloc_size_t kMaxPngChunk = png_alloc_size_t{2} << 20;

// What the progressive reader warns when image data goes on past the last row; it inflates
// no further.
constexpr const char* kExtraImageData = "Extra compressed data in IDAT";

// What libpng's callbacks share with the decoder.
struct PngTarget {
  png_uint_32 width;
  png_uint_32 height;
  std::uint8_t* pixels;  // width * height * 4 bytes, owned by the decoder's caller
  int lastPass;          // 6 for an interlaced image
  bool complete;         // the last row of the last pass has come
  bool extraImageData;
  bool ended;
  char message[kMessageSize];
};

PngTarget& TargetOf(png_structp png) {
  return *static_cast<PngTarget*>(png_get_error_ptr(png));
}

void PngFail(png_structp png, png_const_charp message) {
  std::snprintf(TargetOf(png).message, kMessageSize, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp png, png_const_charp message) {
  if (std::strcmp(message, kExtraImageData) == 0) {
    TargetOf(png).extraImageData = true;
  }
}

// Sets up the conversion of every PNG kind to 8-bit RGBA (16-bit samples keep their high
// byte; gamma is not applied), once the chunks before the image data are read.
void PngHeaderRead(png_structp png, png_infop info) {
  const png_byte colorType = png_get_color_type(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
  }
  if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_set_tRNS_to_alpha(png);
  }
  png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  PngTarget& target = TargetOf(png);
  target.lastPass = png_get_interlace_type(png, info) == PNG_INTERLACE_NONE ? 0 : 6;
  if (png_get_image_width(png, info) != target.width ||
      png_get_image_height(png, info) != target.height ||
      png_get_rowbytes(png, info) != std::size_t{target.width} * 4) {
    png_error(png, "its pixels do not convert to RGBA");
  }
}

// Comes for every row of every pass, even an empty one: each pass of an interlaced image
// brings some of a row's pixels, and `row` is null when it brings none. libpng says nothing
// when the image data ends early, so the rows that came are what tells.
void PngRowRead(png_structp png, png_bytep row, png_uint_32 number, int pass) {
  PngTarget& target = TargetOf(png);
  if (row != nullptr && number < target.height) {
    png_progressive_combine_row(png, target.pixels + std::size_t{number} * target.width * 4, row);
  }
  target.complete = pass == target.lastPass && number + 1 == target.height;
}

void PngEndRead(png_structp png, png_infop) {
  TargetOf(png).ended = true;
}

class PngDecoder {
 public:
  explicit PngDecoder(PngTarget& target)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &target, PngFail, PngWarning)),
        info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {
    if (info_ == nullptr) {
      png_destroy_read_struct(&png_, nullptr, nullptr);
      throw AssetError("cannot start the PNG decoder");
    }
  }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;
  ~PngDecoder() { png_destroy_read_struct(&png_, &info_, nullptr); }

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

// Phase: decodes the whole file into the target. libpng's progressive reader stops inflating
// once the header's rows are complete; its sequential reader inflates whatever follows them,
// a bomb's gigabyte included.
[[gnu::noinline]] bool PngDecode(png_structp png, png_infop info, const std::uint8_t* data,
                                 std::size_t size) {
  if (setjmp(png_jmpbuf(png)) != 0) {
    return false;
  }
  png_set_user_limits(png, Texture2D::kMaxSide, Texture2D::kMaxSide);
  png_set_chunk_malloc_max(png, kMaxPngChunk);
  // Only IHDR, PLTE, tRNS, IDAT and IEND are read; every other chunk is skipped unparsed.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_progressive_read_fn(png, nullptr, PngHeaderRead, PngRowRead, PngEndRead);
  // The pointer is only read.
  png_process_data(png, info, const_cast<std::uint8_t*>(data), size);
  return true;
}

// --- JPEG --------------------------------------------------------------------------------

// A progressive JPEG may repeat scans without end, each one a pass over the whole image;
// real files have about ten.
constexpr int kMaxJpegScans = 500;

// libjpeg hands the error manager back as the pointer in its `err` field, so it comes first.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int code;  // libjpeg's message code of the error, or -1 for one of ours
  char message[kMessageSize];
};

[[noreturn]] void JpegFail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  errors->code = cinfo->err->msg_code;
  std::snprintf(errors->message, sizeof errors->message, "%s", text);
  std::longjmp(errors->jump, 1);
}

[[noreturn]] void JpegFailWith(j_common_ptr cinfo, const char* message) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  errors->code = -1;
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  std::longjmp(errors->jump, 1);
}

// Warnings let libjpeg go on over damaged data; only data that ends early is refused, as a
// cut PNG is, instead of being filled with grey.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
    JpegFail(cinfo);
  }
}

void JpegCountScans(j_common_ptr cinfo) {
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
    char message[64];
    std::snprintf(message, sizeof message, "more than %d scans", kMaxJpegScans);
    JpegFailWith(cinfo, message);
  }
}

class JpegDecoder {
 public:
  JpegDecoder() {
    cinfo_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = JpegFail;
    errors_.manager.emit_message = JpegMessage;
    errors_.code = 0;
    errors_.message[0] = '\0';
    progress_.progress_monitor = JpegCountScans;
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  ~JpegDecoder() { jpeg_destroy_decompress(&cinfo_); }

  jpeg_decompress_struct* cinfo() { return &cinfo_; }
  JpegErrors* errors() { return &errors_; }
  jpeg_progress_mgr* progress() { return &progress_; }

 private:
  jpeg_decompress_struct cinfo_{};
  JpegErrors errors_{};
  jpeg_progress_mgr progress_{};
};

// Phase: reads the markers up to the first scan.
[[gnu::noinline]] bool JpegReadHeader(jpeg_decompress_struct* cinfo, JpegErrors* errors,
                                      jpeg_progress_mgr* progress, const std::uint8_t* data,
                                      std::size_t size) {
  if (setjmp(errors->jump) != 0) {
    return false;
  }
  jpeg_create_decompress(cinfo);
  cinfo->progress = progress;
  jpeg_mem_src(cinfo, data, size);
  jpeg_read_header(cinfo, TRUE);
  return true;
}

// Phase: decodes every row into `out`, 4 bytes a pixel, for the size the header gave.
[[gnu::noinline]] bool JpegReadRows(jpeg_decompress_struct* cinfo, JpegErrors* errors,
                                    std::uint8_t* out) {
  if (setjmp(errors->jump) != 0) {
    return false;
  }
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
      cinfo->output_components != 4) {
    JpegFailWith(reinterpret_cast<j_common_ptr>(cinfo), "unexpected output layout");
  }
  const std::size_t rowBytes = std::size_t{cinfo->output_width} * 4;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out + cinfo->output_scanline * rowBytes;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  return true;
}

// Adobe's CMYK JPEGs store the inks inverted: each channel times black is the colour.
void CmykToRgba(std::vector<std::uint8_t>& pixels) {
  for (std::size_t at = 0; at < pixels.size(); at += 4) {
    const unsigned black = pixels[at + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      pixels[at + c] = static_cast<std::uint8_t>((pixels[at + c] * black + 127) / 255);
    }
    pixels[at + 3] = 0xFF;
  }
}

}  // namespace

void CheckSize(std::uint64_t width, std::uint64_t height) {
  if (width == 0) {
    throw AssetError("image width is 0");
  }
  if (height == 0) {
    throw AssetError("image height is 0");
  }
  if (width > static_cast<std::uint64_t>(Texture2D::kMaxSide) ||
      height > static_cast<std::uint64_t>(Texture2D::kMaxSide) ||
      width * height > static_cast<std::uint64_t>(Texture2D::kMaxPixels)) {
    throw AssetError("image too large: " + std::to_string(width) + "×" + std::to_string(height) +
                     " (textures have at most " + std::to_string(Texture2D::kMaxSide) +
                     " pixels a side and " + std::to_string(Texture2D::kMaxPixels) + " in all)");
  }
}

Pixels DecodePng(std::span<const std::uint8_t> data) {
  // IHDR comes first in every PNG: its size is checked before libpng sees anything.
  if (data.size() < 33 || Be32(&data[8]) != 13 || std::memcmp(&data[12], "IHDR", 4) != 0) {
    Damaged("it does not start with an IHDR chunk");
  }
  const std::uint32_t width = Be32(&data[16]);
  const std::uint32_t height = Be32(&data[20]);
  CheckSize(width, height);
  Pixels pixels{static_cast<int>(width), static_cast<int>(height),
                std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  PngTarget target{width, height, pixels.rgba.data(), 0, false, false, false, {}};
  PngDecoder decoder(target);
  if (!PngDecode(decoder.png(), decoder.info(), data.data(), data.size())) {
    Damaged(target.message);
  }
  if (target.extraImageData) {
    Damaged("it holds more image data than its " + std::to_string(width) + "×" +
            std::to_string(height) + " pixels need");
  }
  if (!target.complete) {
    Damaged("its image data ends before its last row");
  }
  if (!target.ended) {
    Damaged("the data ends before its IEND chunk");
  }
  return pixels;
}

Pixels DecodeJpeg(std::span<const std::uint8_t> data) {
  JpegDecoder decoder;
  jpeg_decompress_struct* cinfo = decoder.cinfo();
  if (!JpegReadHeader(cinfo, decoder.errors(), decoder.progress(), data.data(), data.size())) {
    const int code = decoder.errors()->code;
    if (code == JERR_EMPTY_IMAGE || code == JERR_IMAGE_TOO_BIG) {
      CheckSize(cinfo->image_width, cinfo->image_height);
    }
    Damaged(decoder.errors()->message);
  }
  CheckSize(cinfo->image_width, cinfo->image_height);
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr:
      cinfo->out_color_space = JCS_EXT_RGBA;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo->out_color_space = JCS_CMYK;
      break;
    default:
      throw AssetError("unsupported JPEG of " + std::to_string(cinfo->num_components) +
                       " colour components");
  }
  Pixels pixels{static_cast<int>(cinfo->image_width), static_cast<int>(cinfo->image_height),
                std::vector<std::uint8_t>(std::size_t{cinfo->image_width} *
                                          std::size_t{cinfo->image_height} * 4)};
  if (!JpegReadRows(cinfo, decoder.errors(), pixels.rgba.data())) {
    Damaged(decoder.errors()->message);
  }
  if (cmyk) {
    CmykToRgba(pixels.rgba);
  }
  return pixels;
}

}  // namespace qorvale::platform::image
