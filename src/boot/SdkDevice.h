#pragma once

#include <cstdint>
#include <string>

#include "update/DeviceQueries.h"

namespace qorvale {

// The hot update's device queries, answered by the channel SDK's bridge.
class SdkDevice final : public update::DeviceQueries {
 public:
  std::string NetworkType() override;
  std::int64_t AvailableStorage() override;
  bool IsEmulator() override;
  std::string InstallationId() override;
  void OpenUrl(const std::string& url) override;
};

}  // namespace qorvale
