#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Component.h"

namespace qorvale::resources {

// What the bundle loaders and readers take of the boot controller: the component their
// tasks run on, the loading screen's tips, and where the deferred unpacking stands.
class LoaderHost {
 public:
  virtual platform::Component& TaskOwner() = 0;
  virtual void ShowTip(const std::string& txt) = 0;
  virtual void ShowUnpackProgress(std::int64_t done, std::int64_t total) = 0;
  // The archive order being unpacked after the launch; 0 when none is.
  virtual std::int32_t CurrentUnzipOrder() const = 0;
  // Bytes still to unpack after the launch of archives up to `order`.
  virtual std::int64_t DeferredUnzipSize(std::int32_t order) const = 0;
  // Takes an archive off the deferred list: it is being unpacked at once.
  virtual void SkipDeferredUnzip(const std::string& name) = 0;

 protected:
  ~LoaderHost() = default;
};

// The host of this runtime's loaders; the boot controller sets itself when it wakes.
void SetLoaderHost(LoaderHost* host);
// Clears the host if it is still `host`.
void ClearLoaderHost(const LoaderHost* host);
// Null while there is no boot controller.
LoaderHost* FindLoaderHost();

}  // namespace qorvale::resources
