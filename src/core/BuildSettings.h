#pragma once

#include <cstdint>

namespace qorvale {

// The distribution channels a build can be made for; scripts see them as GameLuaAPI.eChannel.
enum class eChannel : std::int32_t {
  eChannel_None = 0,
  eChannel_waiwang = 2,
  eChannel_TapTap = 3,
  eChannel_IOS_TapTap = 4,
  eChannel_Marrowfen_zuzar = 5,
  eChannel_Max = 6,
};

namespace core {

// The build's channel is fixed.
constexpr eChannel Channel() {
  return eChannel::eChannel_Marrowfen_zuzar;
}
constexpr std::int32_t ChannelID() {
  return static_cast<std::int32_t>(Channel());
}

}  // namespace core

}  // namespace qorvale
