#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/lua/FunctionRef.h"
#include "resources/HotResManager.h"

namespace qorvale {

class ScreenFitting;

// The boot controller: prepares the process when its object is activated, starts the
// hot update (or, without it, the scripts at once), launches the scripts through the
// readiness gate, and drives the per-frame work that is not a scene component of its
// own. The hot-update state lives in its fields; the update subsystem works on them.
class Bootstrap : public platform::Component {
 public:
  Bootstrap();

  // Runs the main script and starts the scripts' frame loop.
  void Go();
  bool CanQuit() const { return true; }

  // True when the main script failed in Go; the loading screen then stays up.
  bool launchFailed() const { return launchFailed_; }

  // Version manifests (the update subsystem). The server manifest fills the catalogue;
  // the built-in and persistent ones record which copies this device already has.
  void ReadServerEntries(const pugi::xml_node& root, std::int64_t firstStartDays);
  // The installed package's main version from the built-in package entry, if any.
  std::optional<std::int32_t> ReadBuiltinEntries(const pugi::xml_node& root);
  void LoadVersionUnderPersistantDataPath(const std::string& name);
  void SaveVersion(const std::string& name, const HotResManager::Item& it);
  // Writes doc_, when it exists, as "version.xml" in the persistent data folder,
  // replacing the previous file only once the new one is complete.
  void SavePersistentManifest();

  const char* TypeName() const override { return "Bootstrap"; }

  platform::Ref<ScreenFitting> loadingUI;
  lua::FunctionRef luafunc_update;
  lua::FunctionRef luafunc_downloadFinish;
  bool loading_over = false;
  std::map<std::string, std::int32_t> items_streamingassets_;
  std::map<std::string, std::int32_t> items_persistantdatapath_;
  std::map<std::string, std::int32_t> items_persistantdatapath_ziptype;
  std::unique_ptr<pugi::xml_document> doc_;
  std::map<std::string, pugi::xml_node> docMap;
  std::int32_t m_curRemoteMainVer = 0;
  std::string m_remotePackUrl;
  std::int32_t m_nLastWidth = 0;
  std::int32_t m_nLastHeight = 0;

 protected:
  void Awake() override;
  void Update() override;
  void OnGUI() override;
  void OnDestroy() override;

 private:
  void OnSceneLoaded(const platform::Scene& scene, platform::LoadSceneMode mode);
  void RecordFirstGameTime();
  void ShowTip(const std::string& tip);
  void StartHotUpdate();
  void CheckScreenSize();

  platform::Signal<const platform::Scene&, platform::LoadSceneMode>::Id sceneLoadedId_ = 0;
  bool launchFailed_ = false;
};

}  // namespace qorvale
