#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/lua/FunctionRef.h"
#include "platform/tasks/Task.h"
#include "resources/HotResManager.h"

namespace qorvale {

class ScreenFitting;
namespace platform {
class WebRequest;
}

// The boot controller: prepares the process when its object is activated, starts the
// hot update (or, without it, the scripts at once), launches the scripts through the
// readiness gate, and drives the per-frame work that is not a scene component of its
// own. The hot-update state lives in its fields; the update subsystem works on them.
class Bootstrap : public platform::Component {
 public:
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
  struct SDownloadFileInfo {
    std::string name;
    std::string url;
  };
  struct SZipQueueInfo {
    std::string path;
    std::string name;
  };
  enum class RatioType : std::int32_t { DownloadFile = 0, ZipFile = 1 };
  struct SDownloadPackInfo {
    std::int32_t nUpdateFile = 0;
    std::int32_t nTotalFile = 0;
  };

  Bootstrap();

  // The readiness gate: launches the scripts once nothing of a pack in use is missing
  // or still being unpacked.
  void CheckLoading();
  // Runs the main script and starts the scripts' frame loop.
  void Go();
  bool CanQuit() const { return true; }

  // Remote version check: the server manifest with fail-over, then the bundle-name table,
  // the built-in and persistent manifests, the plan, the checks and the downloads.
  platform::Task<> LoadVersionRemote(std::optional<std::string> versionFilePath);
  platform::Task<> LoadABCodeUnderStreamingAssets(std::string name);
  platform::Task<> LoadVersionUnderStreamingAssets(std::string name);
  // Decides where every catalogue entry's usable copy is; counts what must be downloaded.
  UnzipPlan BuildPlan();

  // Start-up checks and the once-per-installation step reports.
  platform::Task<> CheckNetStatus(std::int64_t nDownSize);
  platform::Task<> CheckDiskSpace(std::int64_t nNeedSpace);
  void ReportStep(std::int32_t step, const std::string& desc);
  platform::Task<> ReportStepImp(std::int32_t step, std::string desc);

  // The download queue: one file at a time after the launch, up to twenty side by side
  // otherwise; every file checked against its digest, with fail-over over the addresses.
  bool AddDownloadQueue(const std::string& name);
  platform::Task<> DownloadFileQueue();
  platform::Task<> LoadAssetBundleFromWWW(std::string name, std::string url);
  void ResetTipDownload(std::int64_t nTotalSize);
  std::int32_t GetDownloadQueueStatus() const { return downloadFileQueueBegin ? 1 : 0; }
  std::int32_t GetFastDownloadStatus() const { return fastDownload; }
  void SetFastDownloadStatus(std::int32_t nStatus) { fastDownload = nStatus; }

  // Progress texts of the loading screen.
  void TipsRatio(std::int32_t nType, std::int64_t nCurValue, std::int64_t nMaxValue);
  // The boot controller on Helper.mainLogicObj; null when there is none.
  static Bootstrap* Find();

  static std::string GetFileSizeFormat(std::int64_t nSize);
  void Tips(const std::string& txt);

  // Unpacking of built-in archives: the unpack-now list before the launch, the deferred
  // list (next one last) after it.
  platform::Task<> UnZipFiles(UnzipPlan& plan);
  void SortLateUnZipList(std::vector<LastUnzipOrderData> deferred);
  platform::Task<> LateUnZipFiles();
  std::int32_t GetCurUnZipFileOrder() const { return nCurUnZipFileOrder; }
  std::int64_t GetUnZipFileOrderSize(std::int32_t nTargetOrder) const;
  void SkipLateUnzipFile(const std::string& name);

  // Optional content packs.
  void StartDownloadPack(std::int32_t nIndex, std::int32_t nIsStandAlone);
  void CheckDownload(std::int32_t nPack, bool isAdd);
  std::int32_t GetDownloadPackStatus(std::int32_t nPack) const;
  std::int32_t GetDownloadingPackSize(std::int32_t nPack) const;
  std::int32_t GetDownloadingPackLeftSize(std::int32_t nPack) const;
  std::int32_t GetDownloadingPackTotal(std::int32_t nPack) const;
  std::int32_t GetDownloadingPackLeft(std::int32_t nPack) const;

  // True when the core bundles could not be loaded or the main script failed; the loading
  // screen then stays up.
  bool launchFailed() const { return launchFailed_; }

  // Version manifests (the update subsystem). The server manifest fills the catalogue;
  // the built-in and persistent ones record which copies this device already has.
  // The root attributes (addresses, display factor, needs), then the entries.
  void ReadServerRoot(const pugi::xml_node& root);
  void ReadServerEntries(const pugi::xml_node& root, std::int64_t firstStartDays);
  // The installed package's main version from the built-in package entry, if any.
  std::optional<std::int32_t> ReadBuiltinEntries(const pugi::xml_node& root);
  void LoadVersionUnderPersistantDataPath(const std::string& name);
  void SaveVersion(const std::string& name, const HotResManager::Item& it);
  // Writes doc_, when it exists, as "version.xml" in the persistent data folder,
  // replacing the previous file only once the new one is complete.
  void SavePersistentManifest();
  // The bundle-name table: one "name,coded name" line per built-in file.
  void ReadBundleNameTable(const std::string& text);

  const char* TypeName() const override { return "Bootstrap"; }

  std::int32_t files_total = 0;
  std::int64_t files_totalSize = 0;
  std::int32_t files_updated = 0;
  std::int64_t files_updatedSize = 0;
  platform::Ref<ScreenFitting> loadingUI;
  lua::FunctionRef luafunc_update;
  lua::FunctionRef luafunc_downloadFinish;
  bool loading_over = false;
  std::int32_t fastDownload = 0;
  std::unordered_map<std::string, std::int32_t> items_streamingassets_;
  std::unordered_map<std::string, std::int32_t> items_persistantdatapath_;
  std::unordered_map<std::string, std::int32_t> items_persistantdatapath_ziptype;
  std::unique_ptr<pugi::xml_document> doc_;
  std::map<std::string, pugi::xml_node> docMap;
  std::deque<SDownloadFileInfo> downloadQueue;
  std::vector<std::string> lateUnZipList;
  bool isLateZipping = false;
  std::int32_t m_curRemoteMainVer = 0;
  std::string m_remotePackUrl;
  std::vector<SZipQueueInfo> downloadZipQueuePath;
  bool downloadFileQueueBegin = false;
  std::int32_t fakeTipRatio = 0;
  std::int32_t nCurUnZipFileOrder = 0;
  std::int32_t m_nLastWidth = 0;
  std::int32_t m_nLastHeight = 0;
  std::map<std::int32_t, SDownloadPackInfo> m_downloadPackInfo;

 protected:
  void Awake() override;
  void Update() override;
  void OnGUI() override;
  void OnDestroy() override;

 private:
  void OnSceneLoaded(const platform::Scene& scene, platform::LoadSceneMode mode);
  void RecordFirstGameTime();
  void ShowMsgBox(const std::string& msg, std::int32_t nType);
  void HideMsgBox();
  std::int32_t GetMsgBoxSel() const;
  void CheckScreenSize();
  bool HotUpdateDone();
  bool LoadingShown() const;

  platform::Task<> PackageTooOld();
  // The built-in copy is current: pack 0 and the built-in manifest's version not older.
  bool BuiltinIsCurrent(const HotResManager::Item& item) const;
  void PlanBuiltinCopy(HotResManager::Item& item, bool emulator, UnzipPlan& plan);

  SDownloadFileInfo TakeQueuedDownload();
  platform::Task<> DownloadOneAtATime();
  platform::Task<> DownloadSideBySide();
  platform::Task<> FinishQueuedUnzips();
  void ShowFakeUnzipProgress();
  platform::Task<std::int32_t> StoreDownload(HotResManager::Item& item,
                                             const std::filesystem::path& partial,
                                             const std::filesystem::path& target);
  void FailDownload(HotResManager::Item& item, const std::string& url, const std::string& failure);
  void NoticeDownload(const HotResManager::Item& item, std::int32_t result);

  bool UnpackBuiltinArchive(const std::string& name, platform::WebRequest& request);

  platform::Signal<const platform::Scene&, platform::LoadSceneMode>::Id sceneLoadedId_ = 0;
  bool launchFailed_ = false;
  std::size_t checkLoadingCursor_ = 0;
};

}  // namespace qorvale
