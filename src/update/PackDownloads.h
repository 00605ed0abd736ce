#pragma once

#include <cstdint>
#include <map>

#include "update/DownloadQueue.h"
#include "update/UpdateState.h"

namespace qorvale::update {

struct SDownloadPackInfo {
  std::int32_t nUpdateFile = 0;
  std::int32_t nTotalFile = 0;
};

// Optional content packs: started by the running scripts, counted as their files end,
// and the queries the scripts ask about them.
class PackDownloads {
 public:
  PackDownloads(UpdateState& state, DownloadQueue& queue) : state_(state), queue_(queue) {}

  void StartDownloadPack(std::int32_t nIndex, std::int32_t nIsStandAlone);
  void CheckDownload(std::int32_t nPack, bool isAdd);
  std::int32_t GetDownloadPackStatus(std::int32_t nPack) const;
  std::int32_t GetDownloadingPackSize(std::int32_t nPack) const;
  std::int32_t GetDownloadingPackLeftSize(std::int32_t nPack) const;
  std::int32_t GetDownloadingPackTotal(std::int32_t nPack) const;
  std::int32_t GetDownloadingPackLeft(std::int32_t nPack) const;

  std::map<std::int32_t, SDownloadPackInfo> m_downloadPackInfo;

 private:
  UpdateState& state_;
  DownloadQueue& queue_;
};

}  // namespace qorvale::update
