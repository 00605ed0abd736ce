/*
 * Translates between layer numbers and built-in names by position in one table, and builds masks
 * from names.
 */
#include "platform/engine/LayerMask.h"

#include <array>

namespace qorvale::platform {

namespace {
constexpr std::array<std::string_view, 8> kBuiltinNames{
    "Default", "TransparentFX", "Ignore Raycast", "", "Water", "UI", "", ""};
}

int LayerMask::NameToLayer(std::string_view name) {
  if (name.empty()) {
    return -1;
  }
  for (std::size_t layer = 0; layer < kBuiltinNames.size(); ++layer) {
    if (kBuiltinNames[layer] == name) {
      return static_cast<int>(layer);
    }
  }
  return -1;
}

std::string LayerMask::LayerToName(int layer) {
  if (layer < 0 || layer >= static_cast<int>(kBuiltinNames.size())) {
    return {};
  }
  return std::string(kBuiltinNames[static_cast<std::size_t>(layer)]);
}

std::int32_t LayerMask::GetMask(std::initializer_list<std::string_view> names) {
  std::uint32_t mask = 0;
  for (const std::string_view name : names) {
    if (const int layer = NameToLayer(name); layer >= 0) {
      // The bits are gathered unsigned and cast once at the end. "Water" (4) and "UI" (5) give 16
      // + 32 = 48, and a repeated name changes nothing.
      mask |= 1u << layer;
    }
  }
  return static_cast<std::int32_t>(mask);
}

}  // namespace qorvale::platform
