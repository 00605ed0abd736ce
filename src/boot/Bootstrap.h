#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/lua/FunctionRef.h"

namespace qorvale {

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

  const char* TypeName() const override { return "Bootstrap"; }

  lua::FunctionRef luafunc_update;
  lua::FunctionRef luafunc_downloadFinish;
  bool loading_over = false;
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
