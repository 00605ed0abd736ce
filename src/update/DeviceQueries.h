#pragma once

#include <cstdint>
#include <string>

namespace qorvale::update {

// What the hot update asks of the device. A query the device cannot answer throws
// platform::android::JavaException; the callers decide what an unknown answer means.
class DeviceQueries {
 public:
  virtual std::string NetworkType() = 0;
  virtual std::int64_t AvailableStorage() = 0;
  virtual bool IsEmulator() = 0;
  // The installation identifier the step reports carry.
  virtual std::string InstallationId() = 0;
  virtual void OpenUrl(const std::string& url) = 0;

 protected:
  ~DeviceQueries() = default;
};

}  // namespace qorvale::update
