#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qorvale::platform {

// Masks of object layers: bit n selects layer n. Layers 0 to 7 have built-in names, the
// others are numbered only ("Layer 9" has no name).
struct LayerMask {
  static constexpr int kLayerCount = 32;
  static constexpr int kIgnoreRaycastLayer = 2;
  static constexpr std::int32_t kAllLayers = -1;
  // What a ray cast sees when no mask is given: everything but "Ignore Raycast".
  static constexpr std::int32_t kDefaultRaycastLayers = ~(1 << kIgnoreRaycastLayer);

  // The layer of a built-in name, -1 for any other name.
  static int NameToLayer(std::string_view name);
  // The built-in name of a layer, empty when it has none.
  static std::string LayerToName(int layer);
  // The mask of the named layers; unknown names add nothing.
  static std::int32_t GetMask(std::initializer_list<std::string_view> names);
};

}  // namespace qorvale::platform
