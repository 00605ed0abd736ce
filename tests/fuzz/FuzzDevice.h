#pragma once

// A fresh device for one input of a manifest target: a runtime on a manual clock whose
// persistent folder lies in the scratch folder, and an inactive boot controller whose readers
// the target calls. Nothing of one input's device is left for the next.

#include <memory>
#include <optional>

#include "boot/Bootstrap.h"
#include "core/ShellSettings.h"
#include "fuzz/FuzzSupport.h"
#include "platform/runtime/Runtime.h"

namespace qorvale::fuzz {

class Device {
 public:
  Device() {
    platform::Config config;
    config.persistentDataPath = Scratch::Folder() / "persistent";
    config.builtinPath = Scratch::Folder() / "builtin";
    runtime_.emplace(config, std::make_unique<platform::ManualClock>());
    core::ShellSettings settings;
    settings.hotUpdate = false;
    core::InstallSettings(*runtime_, std::move(settings));
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device() {
    runtime_.reset();
    Scratch::Clear();
  }

  // A boot controller that is never activated: no start-up hook runs.
  Bootstrap& NewBoot() {
    platform::SceneObject* object = runtime_->engine().CreateObject("boot");
    object->SetActive(false);
    return *object->AddComponent<Bootstrap>();
  }
  const std::filesystem::path& persistent() const { return runtime_->config().persistentDataPath; }

 private:
  std::optional<Runtime> runtime_;
};

}  // namespace qorvale::fuzz
