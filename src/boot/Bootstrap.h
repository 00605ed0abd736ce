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

#include "boot/ScriptSourceWatch.h"
#include "boot/SdkDevice.h"
#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/lua/FunctionRef.h"
#include "platform/tasks/Task.h"
#include "resources/HotResManager.h"
#include "resources/LoaderHost.h"
#include "sdk/SdkHost.h"
#include "update/HotUpdate.h"

namespace qorvale {

class ScreenFitting;

// The boot controller: prepares the process when its object is activated, starts the
// hot update (or, without it, the scripts at once), launches the scripts through the
// readiness gate, and drives the per-frame work that is not a scene component of its
// own. The hot update's parts run their tasks on it; the members below that name them
// forward to those parts, as the scripts, Helper and the tools know them by these names.
class Bootstrap : public platform::Component, public StepReporter, private resources::LoaderHost {
  // First: the forwarded fields below refer into them.
  SdkDevice device_;
  update::HotUpdate update_;

 public:
  using LastUnzipOrderData = update::LastUnzipOrderData;
  using UnzipPlan = update::UnzipPlan;
  using SDownloadFileInfo = update::SDownloadFileInfo;
  using SZipQueueInfo = update::SZipQueueInfo;
  using RatioType = update::RatioType;
  using SDownloadPackInfo = update::SDownloadPackInfo;

  Bootstrap();

  // The readiness gate: launches the scripts once nothing of a pack in use is missing
  // or still being unpacked.
  void CheckLoading();
  // Runs the main script and starts the scripts' frame loop.
  void Go();
  // A development run's answer to changed scripts: the state made anew, Main run again and
  // the game started again. A failing Main leaves the scripts stopped until the next change.
  void ReloadScripts();
  bool CanQuit() const { return true; }

  platform::Task<> LoadVersionRemote(std::optional<std::string> versionFilePath) {
    return update_.version.LoadVersionRemote(std::move(versionFilePath));
  }
  platform::Task<> LoadABCodeUnderStreamingAssets(std::string name) {
    return update_.version.LoadABCodeUnderStreamingAssets(std::move(name));
  }
  platform::Task<> LoadVersionUnderStreamingAssets(std::string name) {
    return update_.version.LoadVersionUnderStreamingAssets(std::move(name));
  }
  UnzipPlan BuildPlan() { return update_.version.BuildPlan(); }

  platform::Task<> CheckNetStatus(std::int64_t nDownSize) {
    return update_.checks.CheckNetStatus(nDownSize);
  }
  platform::Task<> CheckDiskSpace(std::int64_t nNeedSpace) {
    return update_.checks.CheckDiskSpace(nNeedSpace);
  }
  void ReportStep(std::int32_t step, const std::string& desc) override {
    update_.checks.ReportStep(step, desc);
  }
  platform::Task<> ReportStepImp(std::int32_t step, std::string desc) {
    return update_.checks.ReportStepImp(step, std::move(desc));
  }

  bool AddDownloadQueue(const std::string& name) { return update_.queue.AddDownloadQueue(name); }
  platform::Task<> DownloadFileQueue() { return update_.queue.DownloadFileQueue(); }
  platform::Task<> LoadAssetBundleFromWWW(std::string name, std::string url) {
    return update_.queue.LoadAssetBundleFromWWW(std::move(name), std::move(url));
  }
  void ResetTipDownload(std::int64_t nTotalSize) { update_.queue.ResetTipDownload(nTotalSize); }
  std::int32_t GetDownloadQueueStatus() const { return update_.queue.GetDownloadQueueStatus(); }
  std::int32_t GetFastDownloadStatus() const { return update_.queue.GetFastDownloadStatus(); }
  void SetFastDownloadStatus(std::int32_t nStatus) { update_.queue.SetFastDownloadStatus(nStatus); }

  // Progress texts of the loading screen.
  void TipsRatio(std::int32_t nType, std::int64_t nCurValue, std::int64_t nMaxValue) {
    update_.tips.TipsRatio(nType, nCurValue, nMaxValue);
  }
  void Tips(const std::string& txt) { update_.tips.Tips(txt); }
  static std::string GetFileSizeFormat(std::int64_t nSize) {
    return update::LoadingTips::GetFileSizeFormat(nSize);
  }
  // The boot controller on Helper.mainLogicObj; null when there is none.
  static Bootstrap* Find();

  platform::Task<> UnZipFiles(UnzipPlan& plan) { return update_.unzip.UnZipFiles(plan); }
  void SortLateUnZipList(std::vector<LastUnzipOrderData> deferred) {
    update_.unzip.SortLateUnZipList(std::move(deferred));
  }
  platform::Task<> LateUnZipFiles() { return update_.unzip.LateUnZipFiles(); }
  std::int32_t GetCurUnZipFileOrder() const { return update_.unzip.GetCurUnZipFileOrder(); }
  std::int64_t GetUnZipFileOrderSize(std::int32_t nTargetOrder) const {
    return update_.unzip.GetUnZipFileOrderSize(nTargetOrder);
  }
  void SkipLateUnzipFile(const std::string& name) { update_.unzip.SkipLateUnzipFile(name); }

  void StartDownloadPack(std::int32_t nIndex, std::int32_t nIsStandAlone) {
    update_.packs.StartDownloadPack(nIndex, nIsStandAlone);
  }
  void CheckDownload(std::int32_t nPack, bool isAdd) { update_.packs.CheckDownload(nPack, isAdd); }
  std::int32_t GetDownloadPackStatus(std::int32_t nPack) const {
    return update_.packs.GetDownloadPackStatus(nPack);
  }
  std::int32_t GetDownloadingPackSize(std::int32_t nPack) const {
    return update_.packs.GetDownloadingPackSize(nPack);
  }
  std::int32_t GetDownloadingPackLeftSize(std::int32_t nPack) const {
    return update_.packs.GetDownloadingPackLeftSize(nPack);
  }
  std::int32_t GetDownloadingPackTotal(std::int32_t nPack) const {
    return update_.packs.GetDownloadingPackTotal(nPack);
  }
  std::int32_t GetDownloadingPackLeft(std::int32_t nPack) const {
    return update_.packs.GetDownloadingPackLeft(nPack);
  }

  // True when the core bundles could not be loaded or the main script failed; the loading
  // screen then stays up.
  bool launchFailed() const { return launchFailed_; }
  const update::FetchTally& fetched() const { return update_.state.fetched; }

  void ReadServerRoot(const pugi::xml_node& root) { update_.version.ReadServerRoot(root); }
  void ReadServerEntries(const pugi::xml_node& root, std::int64_t firstStartDays) {
    update_.version.ReadServerEntries(root, firstStartDays);
  }
  std::optional<std::int32_t> ReadBuiltinEntries(const pugi::xml_node& root) {
    return update_.version.ReadBuiltinEntries(root);
  }
  void LoadVersionUnderPersistantDataPath(const std::string& name) {
    update_.version.LoadVersionUnderPersistantDataPath(name);
  }
  void SaveVersion(const std::string& name, const HotResManager::Item& it) {
    update_.state.SaveVersion(name, it);
  }
  void SavePersistentManifest() { update_.state.SavePersistentManifest(); }
  void ReadBundleNameTable(const std::string& text) { update_.version.ReadBundleNameTable(text); }

  const char* TypeName() const override { return "Bootstrap"; }

  std::int32_t& files_total = update_.state.files_total;
  std::int64_t& files_totalSize = update_.state.files_totalSize;
  std::int32_t& files_updated = update_.state.files_updated;
  std::int64_t& files_updatedSize = update_.state.files_updatedSize;
  platform::Ref<ScreenFitting> loadingUI;
  lua::FunctionRef luafunc_update;
  lua::FunctionRef& luafunc_downloadFinish = update_.state.luafunc_downloadFinish;
  bool& loading_over = update_.state.loading_over;
  std::int32_t& fastDownload = update_.queue.fastDownload;
  std::unordered_map<std::string, std::int32_t>& items_streamingassets_ =
      update_.state.items_streamingassets_;
  std::unordered_map<std::string, std::int32_t>& items_persistantdatapath_ =
      update_.state.items_persistantdatapath_;
  std::unordered_map<std::string, std::int32_t>& items_persistantdatapath_ziptype =
      update_.state.items_persistantdatapath_ziptype;
  std::unique_ptr<pugi::xml_document>& doc_ = update_.state.doc_;
  std::map<std::string, pugi::xml_node>& docMap = update_.state.docMap;
  std::deque<SDownloadFileInfo>& downloadQueue = update_.queue.downloadQueue;
  std::vector<std::string>& lateUnZipList = update_.unzip.lateUnZipList;
  bool& isLateZipping = update_.state.isLateZipping;
  std::int32_t& m_curRemoteMainVer = update_.version.m_curRemoteMainVer;
  std::string& m_remotePackUrl = update_.version.m_remotePackUrl;
  std::vector<SZipQueueInfo>& downloadZipQueuePath = update_.queue.downloadZipQueuePath;
  bool& downloadFileQueueBegin = update_.queue.downloadFileQueueBegin;
  std::int32_t& fakeTipRatio = update_.queue.fakeTipRatio;
  std::int32_t& nCurUnZipFileOrder = update_.unzip.nCurUnZipFileOrder;
  std::int32_t m_nLastWidth = 0;
  std::int32_t m_nLastHeight = 0;
  std::map<std::int32_t, SDownloadPackInfo>& m_downloadPackInfo = update_.packs.m_downloadPackInfo;

 protected:
  void Awake() override;
  void Update() override;
  void OnGUI() override;
  void OnDestroy() override;

 private:
  // What the resource loaders take of the boot controller.
  platform::Component& TaskOwner() override { return *this; }
  void ShowTip(const std::string& txt) override { Tips(txt); }
  void ShowUnpackProgress(std::int64_t done, std::int64_t total) override {
    TipsRatio(static_cast<std::int32_t>(RatioType::ZipFile), done, total);
  }
  std::int32_t CurrentUnzipOrder() const override { return GetCurUnZipFileOrder(); }
  std::int64_t DeferredUnzipSize(std::int32_t order) const override {
    return GetUnZipFileOrderSize(order);
  }
  void SkipDeferredUnzip(const std::string& name) override { SkipLateUnzipFile(name); }

  void OnSceneLoaded(const platform::Scene& scene, platform::LoadSceneMode mode);
  void RecordFirstGameTime();
  void WatchScripts();
  void StartScripts();
  void CheckScreenSize();
  bool HotUpdateDone();

  platform::Signal<const platform::Scene&, platform::LoadSceneMode>::Id sceneLoadedId_ = 0;
  bool launchFailed_ = false;
  std::size_t checkLoadingCursor_ = 0;
  std::optional<ScriptSourceWatch> scriptWatch_;
  platform::FrameSystems::Id scriptWatchId_ = 0;
};

}  // namespace qorvale
