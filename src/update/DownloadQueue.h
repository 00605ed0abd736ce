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

// What a download of `item` is meant to fetch, for the record kept beside its partial file.
std::string DownloadIdentity(const HotResManager::Item& item);
// Whether a partial download left by an earlier run is worth keeping: the entry still wants
// a download, and the record beside it names the same ver and digest, and it is no longer
// than the entry.
bool KeepsPartialDownload(const HotResManager::Item& item, const std::filesystem::path& partial);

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
  // Counts a file recorded in the persistent manifest; the manifest is saved once a second
  // and every fifty records, and at once when `now` (the last file of a run), which also
  // waits for the saves still being written.
  void NoteRecorded();
  void SaveRecordsIfDue(bool now);
  void CollectUnzips(bool last);
  void FailDownload(HotResManager::Item& item, const std::string& url, const std::string& failure);
  void CountFetched(const std::string& url, std::int64_t bytes);
  void NoticeDownload(const HotResManager::Item& item, std::int32_t result);

  platform::Component& owner_;
  UpdateState& state_;
  const LoadingTips& tips_;
  std::function<void()> checkLoading_;
  std::function<void(std::int32_t)> packFileDone_;
  int unsavedRecords_ = 0;
  // Side-by-side downloads not yet finished, the one being stepped included.
  std::size_t sideBySideRunning_ = 0;
  double lastSave_ = 0;
};

}  // namespace qorvale::update
