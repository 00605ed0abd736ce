#pragma once

// Fixtures of the resource manager tests: small bundles written with the platform's
// BundleWriter, catalogue entries pointing at them, and a running shell whose boot
// controller owns the loader's tasks.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "boot/Bootstrap.h"
#include "boot/FirstScene.h"
#include "boot/LuaManager.h"
#include "boot/ScreenFitting.h"
#include "platform/assets/AssetTestSupport.h"
#include "platform/assets/BundleWriter.h"
#include "resources/HotResManager.h"
#include "script/Helper.h"
#include "support/ScriptFixture.h"

namespace qorvale::testing {

using Item = HotResManager::Item;
using ePath = HotResManager::ePath;
using eZipStatus = HotResManager::eZipStatus;

// A main script that records every model callback: the instance, the param and the path.
constexpr const char* kRecorder = R"(
models = {}
function OnModel(obj, param, path) models[#models + 1] = {obj = obj, param = param, path = path} end
)";

struct BundleEntry {
  std::string name;
  platform::AssetType type;
  Bytes data;
};

inline BundleEntry Text(std::string name, std::string_view text) {
  return {std::move(name), platform::AssetType::Text, ToBytes(text)};
}
inline BundleEntry Model(std::string name, std::string_view rootName) {
  return {std::move(name), platform::AssetType::Template,
          ToBytes(std::string(R"({"name": ")") + std::string(rootName) + "\"}")};
}
inline BundleEntry Image(std::string name) {
  return {std::move(name), platform::AssetType::Texture, EncodeImage(2, 2)};
}

inline Bytes MakeBundle(const std::vector<BundleEntry>& entries) {
  platform::BundleWriter writer;
  for (const auto& entry : entries) {
    writer.Add(entry.name, entry.type, entry.data);
  }
  return writer.Finish();
}

class ResourceFixture : public ScriptFixture {
 protected:
  explicit ResourceFixture(core::BuildConfiguration build = {})
      : ScriptFixture(WithoutLogo(std::move(build))) {}

  std::filesystem::path Persistent(const std::string& name) const {
    return runtime->config().persistentDataPath / name;
  }
  std::filesystem::path Builtin(const std::string& name) const {
    return runtime->config().builtinPath / name;
  }
  static void WriteFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // A catalogue entry; its bundle file, when given, is written where `path` says.
  Item& AddEntry(const std::string& name, ePath path, const std::vector<BundleEntry>& bundle = {}) {
    auto item = std::make_shared<Item>();
    item->name = name;
    item->path = path;
    Item& added = *item;
    HotResManager::items_().Add(std::move(item));
    if (!bundle.empty()) {
      WriteFile(path == ePath::ePath_StreamingAssets ? Builtin(name) : Persistent(name),
                MakeBundle(bundle));
    }
    return added;
  }

  // The first scene with the boot controller started (no hot update: the scripts run at once).
  Bootstrap& StartShell(const std::string& main = "") {
    WriteScript("Main", main);
    RegisterFirstScene(engine());
    engine().LoadScene(kFirstSceneName);
    engine().Tick();
    Bootstrap* boot = Helper::mainLogicObj()->GetComponent<Bootstrap>();
    EXPECT_TRUE(boot != nullptr && boot->loading_over);
    return *boot;
  }

  // Frames until `done` holds; the asset loader's thread needs real time between them.
  bool FramesUntil(const std::function<bool()>& done, int frames = 3000) {
    for (int i = 0; i < frames && !done(); ++i) {
      engine().Tick();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return done();
  }

  // Runs a frame at `seconds` of unscaled time (the first frame of a run is at 0).
  void FrameAt(double seconds) {
    if (engine().time().frameCount() == 0) {
      engine().RunFrame();
    }
    auto& clock = dynamic_cast<platform::ManualClock&>(engine().clock());
    clock.Advance(seconds - engine().time().unscaledTime());
    engine().RunFrame();
  }

  lua::FunctionRef Function(const std::string& name) {
    return LuaManager::Instance().LuaState_()->GetFunction(name);
  }

 private:
  static core::BuildConfiguration WithoutLogo(core::BuildConfiguration build) {
    build.config.fadeLogo = false;
    return build;
  }
};

}  // namespace qorvale::testing
