/*
 * Holds a start back until the network or the free storage allows it, and reports each start-up
 * step at most once. Both checks are coroutines that show a message box and look again every three
 * seconds.
 */
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Component.h"
#include "platform/tasks/Task.h"
#include "update/DeviceQueries.h"
#include "update/LoadingView.h"

namespace qorvale::update {

// The start-up checks before downloading (mobile network, free storage) and the
// once-per-installation step reports.
class StartupChecks {
 public:
  StartupChecks(platform::Component& owner, const LoadingTips& tips, DeviceQueries& device)
      : owner_(owner), tips_(tips), device_(device) {}

  platform::Task<> CheckNetStatus(std::int64_t nDownSize);
  platform::Task<> CheckDiskSpace(std::int64_t nNeedSpace);
  void ReportStep(std::int32_t step, const std::string& desc);
  platform::Task<> ReportStepImp(std::int32_t step, std::string desc);

 private:
  bool OnWifi();
  bool EnoughStorage(std::int64_t nNeedSpace);

  // Held by reference, so all three must outlive this object and any check still waiting.
  platform::Component& owner_;
  const LoadingTips& tips_;
  DeviceQueries& device_;
};

}  // namespace qorvale::update
