#pragma once

// The PNG and JPEG decoders behind Texture2D::Decode. Image data comes from downloaded
// bundles and web images, so it is hostile until decoded: the size is checked from the header
// before any pixel memory is taken, and no more image data is inflated than that size needs.

#include <cstdint>
#include <span>
#include <vector>

namespace qorvale::platform::image {

// RGBA, 8 bits per channel, rows from the top.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Throws AssetError: "image width is 0", "image height is 0", or "image too large: W×H" for
// an image over Texture2D's limits.
void CheckSize(std::uint64_t width, std::uint64_t height);

// Each throws AssetError for a size CheckSize refuses and "damaged image: ..." for data that
// does not decode.
Pixels DecodePng(std::span<const std::uint8_t> data);
Pixels DecodeJpeg(std::span<const std::uint8_t> data);

}  // namespace qorvale::platform::image
