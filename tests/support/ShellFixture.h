#pragma once

#include <utility>

#include "core/ShellSettings.h"
#include "support/RuntimeFixture.h"

namespace qorvale::testing {

// A RuntimeFixture whose runtimes start with the shell's settings installed, as `qorvale run`
// starts them. Hot update only where a test names its update servers.
class ShellFixture : public RuntimeFixture {
 protected:
  explicit ShellFixture(core::BuildConfiguration build = {})
      : RuntimeFixture(std::move(build.config), Installer(std::move(build.settings))) {}

 private:
  static std::function<void(Runtime&)> Installer(core::ShellSettings settings) {
    settings.hotUpdate = settings.hotUpdate && !settings.updateServers.empty();
    return [settings](Runtime& runtime) { core::InstallSettings(runtime, settings); };
  }
};

}  // namespace qorvale::testing
