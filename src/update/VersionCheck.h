#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "platform/engine/Component.h"
#include "platform/tasks/Task.h"
#include "update/DeviceQueries.h"
#include "update/DownloadQueue.h"
#include "update/LoadingView.h"
#include "update/StartupChecks.h"
#include "update/UnzipScheduler.h"
#include "update/UpdateState.h"

namespace qorvale::update {

// Remote version check: the server manifest with fail-over, then the bundle-name table,
// the built-in and persistent manifests, the plan, the checks and the downloads.
class VersionCheck {
 public:
  struct Parts {
    StartupChecks& checks;
    UnzipScheduler& unzip;
    DownloadQueue& queue;
  };

  VersionCheck(platform::Component& owner, UpdateState& state, const LoadingTips& tips,
               DeviceQueries& device, Parts parts, std::function<void()> checkLoading)
      : owner_(owner),
        state_(state),
        tips_(tips),
        device_(device),
        parts_(parts),
        checkLoading_(std::move(checkLoading)) {}

  platform::Task<> LoadVersionRemote(std::optional<std::string> versionFilePath);
  platform::Task<> LoadABCodeUnderStreamingAssets(std::string name);
  platform::Task<> LoadVersionUnderStreamingAssets(std::string name);
  // Decides where every catalogue entry's usable copy is; counts what must be downloaded.
  UnzipPlan BuildPlan();

  // The server manifest fills the catalogue; the built-in and persistent ones record
  // which copies this device already has. The root attributes (addresses, display
  // factor, needs), then the entries.
  void ReadServerRoot(const pugi::xml_node& root);
  void ReadServerEntries(const pugi::xml_node& root, std::int64_t firstStartDays);
  // The installed package's main version from the built-in package entry, if any.
  std::optional<std::int32_t> ReadBuiltinEntries(const pugi::xml_node& root);
  void LoadVersionUnderPersistantDataPath(const std::string& name);
  // The bundle-name table: one "name,coded name" line per built-in file.
  void ReadBundleNameTable(const std::string& text);

  std::int32_t m_curRemoteMainVer = 0;
  std::string m_remotePackUrl;

 private:
  platform::Task<> PackageTooOld();
  // The built-in copy is current: pack 0 and the built-in manifest's version not older.
  bool BuiltinIsCurrent(const HotResManager::Item& item) const;
  void PlanBuiltinCopy(HotResManager::Item& item, bool emulator, UnzipPlan& plan);

  platform::Component& owner_;
  UpdateState& state_;
  const LoadingTips& tips_;
  DeviceQueries& device_;
  Parts parts_;
  std::function<void()> checkLoading_;
};

}  // namespace qorvale::update
