/*
 * Answers the update code's device queries by forwarding each one straight to the SDK bridge,
 * keeping no state between calls.
 */
#include "boot/SdkDevice.h"

#include "sdk/SDK.h"

namespace qorvale {

std::string SdkDevice::NetworkType() {
  return SDK::getNetWorkType();
}

std::int64_t SdkDevice::AvailableStorage() {
  return SDK::getAvailableInternalMemorySize();
}

bool SdkDevice::IsEmulator() {
  return SDK::isEmulator();
}

std::string SdkDevice::InstallationId() {
  return SDK::UUID();
}

void SdkDevice::OpenUrl(const std::string& url) {
  SDK::OpenUrl(url);
}

}  // namespace qorvale
