// Helper's forwards to the boot controller's downloads, packs and step reports.
#include <stdexcept>

#include "boot/Bootstrap.h"
#include "script/Helper.h"

namespace qorvale {

namespace {

Bootstrap& Boot(const char* member) {
  Bootstrap* boot = Bootstrap::Find();
  if (boot == nullptr) {
    throw std::runtime_error(std::string("Helper.") + member +
                             ": no boot controller on Helper.mainLogicObj");
  }
  return *boot;
}

bool Missing(const HotResManager::Item& item) {
  return item.path == HotResManager::ePath::ePath_None;
}

}  // namespace

void Helper::ReportStep(std::int32_t step, const std::string& desc) {
  Boot("ReportStep").ReportStep(step, desc);
}
std::int32_t Helper::GetDownloadQueueStatus() {
  return Boot("GetDownloadQueueStatus").GetDownloadQueueStatus();
}
void Helper::SetFastDownloadPack(std::int32_t nIsFast) {
  Boot("SetFastDownloadPack").SetFastDownloadStatus(nIsFast);
}
std::int32_t Helper::GetFastDownloadPackStatus() {
  return Boot("GetFastDownloadPackStatus").GetFastDownloadStatus();
}
void Helper::ResetTipDownload(std::int64_t nTotalSize) {
  Boot("ResetTipDownload").ResetTipDownload(nTotalSize);
}
void Helper::StartDownloadPack(std::int32_t nPack, std::int32_t nIsStandAlone) {
  Boot("StartDownloadPack").StartDownloadPack(nPack, nIsStandAlone);
}
std::int32_t Helper::GetDownloadPackStatus(std::int32_t nPack) {
  return Boot("GetDownloadPackStatus").GetDownloadPackStatus(nPack);
}
std::int32_t Helper::GetDownloadingPackSize(std::int32_t nPack) {
  return Boot("GetDownloadingPackSize").GetDownloadingPackSize(nPack);
}
std::int32_t Helper::GetDownloadingPackLeftSize(std::int32_t nPack) {
  return Boot("GetDownloadingPackLeftSize").GetDownloadingPackLeftSize(nPack);
}
std::int32_t Helper::GetDownloadingPackTotal(std::int32_t nPack) {
  return Boot("GetDownloadingPackTotal").GetDownloadingPackTotal(nPack);
}
std::int32_t Helper::GetDownloadingPackLeft(std::int32_t nPack) {
  return Boot("GetDownloadingPackLeft").GetDownloadingPackLeft(nPack);
}

std::int32_t Helper::GetAllPackSize(std::int32_t nMaxPack, std::int32_t nGetType) {
  std::uint32_t size = 0;
  for (const auto& item : HotResManager::items_().inOrder()) {
    if (item->pack < 1 || item->pack > nMaxPack) {
      continue;
    }
    if ((nGetType == 1 && Missing(*item)) || (nGetType == 2 && !Missing(*item))) {
      continue;
    }
    size += static_cast<std::uint32_t>(item->size);
  }
  return static_cast<std::int32_t>(size);
}

}  // namespace qorvale
