#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Object.h"

namespace qorvale {

namespace platform {
class SceneObject;
}  // namespace platform

// Values that the shell's modules and the scripts share, one set per runtime. Helper and
// GameLuaAPI show them to scripts under these names; unguarded, like the scripts' view.
struct SharedValues {
  bool isEditor = false;
  platform::Ref<platform::SceneObject> mainLogicObj;  // carries the boot controller
  std::int64_t nGameNeedSpace = 0;
  std::int64_t nGameNeedRam = 0;
  std::int32_t ZoneChannel = 0;  // non-zero shuts the log gate when files are scrambled
  std::int32_t tZoneID_ = 0;
  std::uint8_t tPackageSerialNumber = 0;
  bool m_bHideDownloadTips = false;
  // The login values of GameLuaAPI that the channel SDK's callbacks write.
  std::string Uid;  // the user the channel SDK logged in
  std::int32_t LoginType = 0;
  std::string SdkLoginParam;
};

namespace core {
SharedValues& Shared();
}  // namespace core

}  // namespace qorvale
