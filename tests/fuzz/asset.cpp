// One asset of a bundle: the first byte is the asset type number as a bundle stores it, the
// rest the entry's data. Sprites and atlases cut from a 64x64 texture that every name finds.
//
// Image decoding is also held to its memory: the peak resident size may grow during one
// decode by what the decoded pixels need, plus a fixed allowance, and no more. An image whose
// header promises one pixel must not take a hundred megabytes to decode (a decompression
// bomb).
#include <fstream>

#include "fuzz/FuzzSupport.h"
#include "platform/assets/Assets.h"

namespace {

namespace platform = qorvale::platform;
using platform::AssetType;
using qorvale::fuzz::Check;

constexpr std::int64_t kAllowanceBytes = std::int64_t{48} << 20;
constexpr int kTextureSide = 64;

std::shared_ptr<const platform::Texture2D> SheetTexture() {
  static const auto texture = std::make_shared<const platform::Texture2D>(
      "sheet.png", kTextureSide, kTextureSide,
      std::vector<std::uint8_t>(std::size_t{kTextureSide} * kTextureSide * 4, 0x7F));
  return texture;
}

// The peak resident size since the last reset, and the reset; -1 where the system cannot
// tell (the check is then skipped).
std::int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      return std::stoll(line.substr(6)) * 1024;
    }
  }
  return -1;
}

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      return std::stoll(line.substr(6)) * 1024;
    }
  }
  return -1;
}

void DecodeTexture(std::string_view entry, const std::vector<std::uint8_t>& data) {
  const bool measured = ResetPeakResident();
  const std::int64_t before = ResidentBytes();
  std::int64_t pixelBytes = 0;
  try {
    const auto texture = platform::Texture2D::Decode(entry, data);
    Check(texture->width() > 0 && texture->height() > 0 &&
              texture->width() <= platform::Texture2D::kMaxSide &&
              texture->height() <= platform::Texture2D::kMaxSide,
          "a decoded texture has a side out of range");
    pixelBytes = std::int64_t{texture->width()} * texture->height() * 4;
    Check(texture->pixels().size() == static_cast<std::size_t>(pixelBytes),
          "a texture holds other than 4 bytes per pixel");
  } catch (const platform::AssetError&) {
    // A refused image may have taken up to its largest allowed size before it failed.
    pixelBytes = platform::Texture2D::kMaxPixels * 4;
  }
  const std::int64_t peak = PeakResidentBytes();
  if (measured && before > 0 && peak > 0) {
    Check(peak - before <= 3 * pixelBytes + kAllowanceBytes,
          "decoding an image took far more memory than its pixels need (" +
              std::to_string((peak - before) >> 20) + " MiB for " +
              std::to_string(pixelBytes >> 10) + " KiB of pixels)");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qorvale::fuzz::Input input(data, size);
  const auto type = platform::AssetTypeFromNumber(input.Byte());
  if (!type) {
    return 0;
  }
  const auto rest = input.Rest();
  std::vector<std::uint8_t> bytes(rest.begin(), rest.end());
  if (*type == AssetType::Texture) {
    DecodeTexture("image.png", bytes);
    return 0;
  }
  const platform::TextureLookup textures = [](const std::string&) { return SheetTexture(); };
  try {
    const auto asset = platform::DecodeAsset(*type, "asset.bin", std::move(bytes), textures);
    Check(asset != nullptr && asset->type() == *type, "a decoded asset is of another type");
  } catch (const platform::AssetError& error) {
    Check(*error.what() != '\0', "an AssetError without a message");
  }
  return 0;
}
