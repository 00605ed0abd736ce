#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/tasks/Task.h"
#include "update/LoadingView.h"
#include "update/UpdateState.h"

namespace qorvale::update {

struct SDownloadFileInfo {
  std::string name;
  std::string url;
};
struct SZipQueueInfo {
  std::string path;
  std::string name;
};

// The download queue: one file at a time after the launch, up to twenty side by side
// otherwise; every file checked against its digest, with fail-over over the addresses.
class DownloadQueue {
 public:
  // `checkLoading` is the readiness gate of the launch; `packFileDone` counts a file of a
  // content pack that ended (stored or not) after the launch.
  DownloadQueue(platform::Component& owner, UpdateState& state, const LoadingTips& tips,
                std::function<void()> checkLoading,
                std::function<void(std::int32_t pack)> packFileDone)
      : owner_(owner),
        state_(state),
        tips_(tips),
        checkLoading_(std::move(checkLoading)),
        packFileDone_(std::move(packFileDone)) {}

  bool AddDownloadQueue(const std::string& name);
  platform::Task<> DownloadFileQueue();
  platform::Task<> LoadAssetBundleFromWWW(std::string name, std::string url);
  void ResetTipDownload(std::int64_t nTotalSize);
  std::int32_t GetDownloadQueueStatus() const { return downloadFileQueueBegin ? 1 : 0; }
  std::int32_t GetFastDownloadStatus() const { return fastDownload; }
  void SetFastDownloadStatus(std::int32_t nStatus) { fastDownload = nStatus; }

  std::int32_t fastDownload = 0;
  std::deque<SDownloadFileInfo> downloadQueue;
  std::vector<SZipQueueInfo> downloadZipQueuePath;
  bool downloadFileQueueBegin = false;
  std::int32_t fakeTipRatio = 0;

 private:
  SDownloadFileInfo TakeQueuedDownload();
  platform::Task<> DownloadOneAtATime();
  platform::Task<> DownloadSideBySide();
  platform::Task<> FinishQueuedUnzips();
  void ShowFakeUnzipProgress();
  platform::Task<std::int32_t> StoreDownload(HotResManager::Item& item,
                                             const std::filesystem::path& partial,
                                             const std::filesystem::path& target);
  void FailDownload(HotResManager::Item& item, const std::string& url, const std::string& failure);
  void CountFetched(const std::string& url, std::int64_t bytes);
  void NoticeDownload(const HotResManager::Item& item, std::int32_t result);

  platform::Component& owner_;
  UpdateState& state_;
  const LoadingTips& tips_;
  std::function<void()> checkLoading_;
  std::function<void(std::int32_t)> packFileDone_;
};

}  // namespace qorvale::update
