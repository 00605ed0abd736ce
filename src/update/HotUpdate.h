#pragma once

#include <cstdint>
#include <functional>

#include "platform/engine/Component.h"
#include "update/DeviceQueries.h"
#include "update/DownloadQueue.h"
#include "update/LoadingView.h"
#include "update/PackDownloads.h"
#include "update/StartupChecks.h"
#include "update/UnzipScheduler.h"
#include "update/UpdateState.h"
#include "update/VersionCheck.h"

namespace qorvale::update {

// The hot update's parts wired to each other. Its tasks run on `owner`, its progress goes
// to the view `view` gives at the time, and `checkLoading` is the launch's readiness gate.
class HotUpdate {
 public:
  HotUpdate(platform::Component& owner, DeviceQueries& device, std::function<LoadingView*()> view,
            std::function<void()> checkLoading);
  HotUpdate(const HotUpdate&) = delete;
  HotUpdate& operator=(const HotUpdate&) = delete;

  // The one the scripts' download calls reach in this runtime; null before a boot
  // controller wakes and after it is destroyed.
  static HotUpdate* Current();
  void MakeCurrent();
  // Stops being the current one (if it still is).
  void Retire();

  UpdateState state;
  LoadingTips tips;
  StartupChecks checks;
  UnzipScheduler unzip;
  DownloadQueue queue;
  PackDownloads packs;
  VersionCheck version;
};

}  // namespace qorvale::update
