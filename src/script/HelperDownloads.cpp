// Helper's forwards to the hot update's downloads, packs and step reports.
#include <stdexcept>

#include "script/Helper.h"
#include "update/HotUpdate.h"

namespace qorvale {

namespace {

// The hot update of the boot controller that woke last.
update::HotUpdate& Updates(const char* member) {
  // Looked up anew on each call, so the forwards follow a change of controller; do not keep the
  // returned reference across calls. `member` only serves the error text, which then names the
  // routine the script called.
  update::HotUpdate* current = update::HotUpdate::Current();
  if (current == nullptr) {
    throw std::runtime_error(std::string("Helper.") + member +
                             ": no boot controller on Helper.mainLogicObj");
  }
  return *current;
}

bool Missing(const HotResManager::Item& item) {
  return item.path == HotResManager::ePath::ePath_None;
}

}  // namespace

void Helper::ReportStep(std::int32_t step, const std::string& desc) {
  Updates("ReportStep").checks.ReportStep(step, desc);
}
std::int32_t Helper::GetDownloadQueueStatus() {
  return Updates("GetDownloadQueueStatus").queue.GetDownloadQueueStatus();
}
void Helper::SetFastDownloadPack(std::int32_t nIsFast) {
  Updates("SetFastDownloadPack").queue.SetFastDownloadStatus(nIsFast);
}
std::int32_t Helper::GetFastDownloadPackStatus() {
  return Updates("GetFastDownloadPackStatus").queue.GetFastDownloadStatus();
}
void Helper::ResetTipDownload(std::int64_t nTotalSize) {
  Updates("ResetTipDownload").queue.ResetTipDownload(nTotalSize);
}
void Helper::StartDownloadPack(std::int32_t nPack, std::int32_t nIsStandAlone) {
  Updates("StartDownloadPack").packs.StartDownloadPack(nPack, nIsStandAlone);
}
std::int32_t Helper::GetDownloadPackStatus(std::int32_t nPack) {
  return Updates("GetDownloadPackStatus").packs.GetDownloadPackStatus(nPack);
}
std::int32_t Helper::GetDownloadingPackSize(std::int32_t nPack) {
  return Updates("GetDownloadingPackSize").packs.GetDownloadingPackSize(nPack);
}
std::int32_t Helper::GetDownloadingPackLeftSize(std::int32_t nPack) {
  return Updates("GetDownloadingPackLeftSize").packs.GetDownloadingPackLeftSize(nPack);
}
std::int32_t Helper::GetDownloadingPackTotal(std::int32_t nPack) {
  return Updates("GetDownloadingPackTotal").packs.GetDownloadingPackTotal(nPack);
}
std::int32_t Helper::GetDownloadingPackLeft(std::int32_t nPack) {
  return Updates("GetDownloadingPackLeft").packs.GetDownloadingPackLeft(nPack);
}

// Sums the sizes of the items in packs 1 to nMaxPack, both ends included. It reads the item list
// directly instead of going through Updates, so it does not raise the missing-controller error. An
// nMaxPack below 1 gives 0.
std::int32_t Helper::GetAllPackSize(std::int32_t nMaxPack, std::int32_t nGetType) {
  std::uint32_t size = 0;
  for (const auto& item : HotResManager::items_().inOrder()) {
    if (item->pack < 1 || item->pack > nMaxPack) {
      continue;
    }
    // Type 1 keeps items that have a path, type 2 keeps those without one, and other values keep
    // both. With sizes 10 (has a path) and 30 (has none), the results are 10, 30 and 40.
    if ((nGetType == 1 && Missing(*item)) || (nGetType == 2 && !Missing(*item))) {
      continue;
    }
    // The sum is unsigned because signed overflow would be undefined. A total above 2147483647
    // comes back negative: 3000000000 returns as -1294967296.
    size += static_cast<std::uint32_t>(item->size);
  }
  return static_cast<std::int32_t>(size);
}

}  // namespace qorvale
