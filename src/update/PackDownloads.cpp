// Optional content packs: started by the running scripts, counted as their files end,
// and the queries the scripts ask about them.
#include "update/PackDownloads.h"

#include "core/LogGate.h"

namespace qorvale::update {

namespace {

// An item has no path until the plan or a finished download gives it a usable copy.
bool Missing(const HotResManager::Item& item) {
  return item.path == HotResManager::ePath::ePath_None;
}

}  // namespace

// Marks a pack as used and queues its missing files. Unless it stands alone, the unused packs
// below it are started first, from high to low: pack 3 starts 2, then 1, then itself. Those calls
// pass 1, so they do not walk down again.
void PackDownloads::StartDownloadPack(std::int32_t nIndex, std::int32_t nIsStandAlone) {
  if (nIndex == 0 || !state_.loading_over) {
    core::LogWarning("StartDownloadPack !loading_over " + std::to_string(nIndex));
    return;
  }
  if (nIsStandAlone == 0) {
    for (std::int32_t lower = nIndex - 1; lower >= 1; --lower) {
      if (!HotResManager::IsUsePack(lower)) {
        StartDownloadPack(lower, 1);
      }
    }
  }
  if (HotResManager::IsUsePack(nIndex)) {
    core::LogWarning("StartDownloadPack already used " + std::to_string(nIndex));
    return;
  }
  // Marked before the script callback below, so a repeated call for the same pack ends at the test
  // above.
  HotResManager::SetUsePack(nIndex);
  std::int32_t queued = 0;
  for (const auto& item : HotResManager::items_().inOrder()) {
    // Only files the queue accepts are counted, so the total matches the downloads this call
    // added.
    if (item->pack == nIndex && Missing(*item) && queue_.AddDownloadQueue(item->name)) {
      ++queued;
    }
  }
  m_downloadPackInfo[nIndex] = SDownloadPackInfo{0, queued};
  // With false nothing is counted; the call just confirms that the entry exists.
  CheckDownload(nIndex, false);
  if (state_.luafunc_downloadFinish) {
    state_.luafunc_downloadFinish.Call(1, std::string(), nIndex, std::string());
  }
}

void PackDownloads::CheckDownload(std::int32_t nPack, bool isAdd) {
  const auto found = m_downloadPackInfo.find(nPack);
  if (found == m_downloadPackInfo.end()) {
    core::LogError("CheckDownload m_downloadPackInfo not contain " + std::to_string(nPack));
    return;
  }
  // The count moves only when isAdd is true. With a total of 2 the second file triggers the save;
  // further calls pass the total and do not save again.
  if (isAdd && ++found->second.nUpdateFile == found->second.nTotalFile) {
    state_.SavePersistentManifest();
  }
}

// Gives 0 when nothing is missing, 1 when the pack was not started and 2 while files are missing.
// Pack 0 gives 0 without a look at its items.
std::int32_t PackDownloads::GetDownloadPackStatus(std::int32_t nPack) const {
  if (nPack == 0) {
    return 0;
  }
  if (!HotResManager::IsUsePack(nPack)) {
    return 1;
  }
  for (const auto& item : HotResManager::items_().inOrder()) {
    if (item->pack == nPack && Missing(*item)) {
      return 2;
    }
  }
  return 0;
}

// The sums are 32-bit, as the scripts read them.
std::int32_t PackDownloads::GetDownloadingPackSize(std::int32_t nPack) const {
  // Summed unsigned so that overflow wraps in a defined way: 3,000,000,000 bytes come back as
  // -1,294,967,296.
  std::uint32_t size = 0;
  // A negative number asks for the whole queue instead of one pack; queued names without a
  // catalogue item add nothing.
  if (nPack < 0) {
    for (const SDownloadFileInfo& queued : queue_.downloadQueue) {
      if (const HotResManager::Item* item = HotResManager::items_().Find(queued.name)) {
        size += static_cast<std::uint32_t>(item->size);
      }
    }
    return static_cast<std::int32_t>(size);
  }
  for (const auto& item : HotResManager::items_().inOrder()) {
    if (item->pack == nPack) {
      size += static_cast<std::uint32_t>(item->size);
    }
  }
  return static_cast<std::int32_t>(size);
}

std::int32_t PackDownloads::GetDownloadingPackLeftSize(std::int32_t nPack) const {
  std::uint32_t size = 0;
  for (const auto& item : HotResManager::items_().inOrder()) {
    // An item counts with its full size until its path is set, however much of it has already
    // arrived.
    if (item->pack == nPack && Missing(*item)) {
      size += static_cast<std::uint32_t>(item->size);
    }
  }
  return static_cast<std::int32_t>(size);
}

std::int32_t PackDownloads::GetDownloadingPackTotal(std::int32_t nPack) const {
  std::int32_t count = 0;
  for (const auto& item : HotResManager::items_().inOrder()) {
    count += item->pack == nPack ? 1 : 0;
  }
  return count;
}

std::int32_t PackDownloads::GetDownloadingPackLeft(std::int32_t nPack) const {
  std::int32_t count = 0;
  for (const auto& item : HotResManager::items_().inOrder()) {
    count += item->pack == nPack && Missing(*item) ? 1 : 0;
  }
  return count;
}

}  // namespace qorvale::update
