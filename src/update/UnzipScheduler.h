#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/tasks/Task.h"
#include "update/LoadingView.h"
#include "update/UpdateState.h"

namespace qorvale {
namespace platform {
class WebRequest;
}

namespace update {

// A built-in archive whose unpacking waits until after the launch.
struct LastUnzipOrderData {
  std::string name;
  std::int32_t order = 0;
};

// What the plan of the remote version check decides besides the catalogue's paths.
struct UnzipPlan {
  std::vector<std::pair<std::string, std::int32_t>> unpackNow;  // catalogue order
  std::int64_t nZipTotalSize = 0;
  std::vector<LastUnzipOrderData> deferred;
  std::int64_t nLateZipTotalSize = 0;
  bool emulatorNotice = false;
};

// Unpacking of built-in archives: the unpack-now list before the launch, the deferred
// list (next one last) after it.
class UnzipScheduler {
 public:
  UnzipScheduler(platform::Component& owner, UpdateState& state, const LoadingTips& tips)
      : owner_(owner), state_(state), tips_(tips) {}

  platform::Task<> UnZipFiles(UnzipPlan& plan);
  void SortLateUnZipList(std::vector<LastUnzipOrderData> deferred);
  platform::Task<> LateUnZipFiles();
  std::int32_t GetCurUnZipFileOrder() const { return nCurUnZipFileOrder; }
  std::int64_t GetUnZipFileOrderSize(std::int32_t nTargetOrder) const;
  void SkipLateUnzipFile(const std::string& name);

  std::vector<std::string> lateUnZipList;
  std::int32_t nCurUnZipFileOrder = 0;

 private:
  bool UnpackBuiltinArchive(const std::string& name, platform::WebRequest& request);

  platform::Component& owner_;
  UpdateState& state_;
  const LoadingTips& tips_;
};

}  // namespace update
}  // namespace qorvale
