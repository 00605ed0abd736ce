#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "boot/Bootstrap.h"
#include "boot/FirstScene.h"
#include "boot/ScreenFitting.h"
#include "platform/android/DesktopActivity.h"
#include "platform/web/TestServer.h"
#include "script/Helper.h"
#include "sdk/SDK.h"
#include "support/RunUntil.h"
#include "support/ScriptFixture.h"

namespace qorvale::testing {

constexpr const char* kManifestPath = "/vindle/android/Marrowfen_zuzar/ceshi/version.xml";

// An update server on loopback: the manifest, a redirect target, the step-report
// collector, files under three mirrors "/a/", "/b/" and "/c/" with faults per mirror, and
// any other document by its path (signature files, a second server's manifest under "/alt").
class UpdateServer {
 public:
  UpdateServer() {
    server.Get(kManifestPath, [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(lock_);
      response.set_content(manifest, "text/xml");
    });
    server.Get("/redirect.xml", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(lock_);
      if (redirected.empty()) {
        response.status = 404;
        return;
      }
      response.set_content(redirected, "text/xml");
    });
    server.Get("/collector/StepRecord", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok", "text/plain");
    });
    server.Get(R"(/([abc])/(.+))",
               [this](const httplib::Request& request, httplib::Response& response) {
                 std::lock_guard lock(lock_);
                 const char mirror = request.matches[1].str()[0];
                 const auto file = files.find(request.matches[2].str());
                 if (deadMirrors.contains(mirror) || file == files.end()) {
                   response.status = 404;
                 } else if (wrongMirrors.contains(mirror)) {
                   response.set_content("not the file", "application/octet-stream");
                 } else if (noRanges) {
                   // The library would answer a Range itself; a plain 200 with the whole
                   // body is what a server without range support sends.
                   response.status = 200;
                   response.set_chunked_content_provider(
                       "application/octet-stream",
                       [body = file->second](std::size_t, httplib::DataSink& sink) {
                         sink.write(body.data(), body.size());
                         sink.done();
                         return true;
                       });
                 } else {
                   response.set_content(file->second, "application/octet-stream");
                 }
               });
    server.Get(R"(/.+)", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(lock_);
      const auto document = documents.find(request.path);
      if (document == documents.end()) {
        response.status = 404;
      } else {
        response.set_content(document->second, "application/octet-stream");
      }
    });
  }

  std::string Mirror(char mirror) const { return server.Url(std::string("/") + mirror + "/"); }
  // Root attributes naming the three mirrors.
  std::string Mirrors() const {
    return "url=\"" + Mirror('a') + "\" url2=\"" + Mirror('b') + "\" url3=\"" + Mirror('c') + "\"";
  }
  int RequestsFor(const std::string& path) const {
    int count = 0;
    for (const SeenRequest& seen : server.seen()) {
      count += seen.path == path ? 1 : 0;
    }
    return count;
  }
  void Set(const std::function<void(UpdateServer&)>& change) {
    std::lock_guard lock(lock_);
    change(*this);
  }

  TestServer server;
  // Guarded by lock_ once the shell runs: change them through Set.
  std::string manifest = "<root/>";
  std::string redirected;
  std::map<std::string, std::string> files;
  std::set<char> deadMirrors;
  std::set<char> wrongMirrors;
  bool noRanges = false;  // mirror files come whole whatever the request asks for
  std::map<std::string, std::string> documents;

 private:
  std::mutex lock_;
};

struct UpdateServerHolder {
  UpdateServer update;
};

inline core::BuildConfiguration UpdateConfig(const UpdateServer& update,
                                             std::vector<std::string> hosts = {},
                                             std::vector<std::string> trustedKeys = {}) {
  core::BuildConfiguration build;
  const std::string own = "127.0.0.1:" + std::to_string(update.server.port());
  if (hosts.empty()) {
    hosts = {own};
  }
  // "" names this server, "404" a path on it that does not exist, "alt" the second
  // server's documents below "/alt".
  for (std::string& host : hosts) {
    if (host.empty()) {
      host = own;
    } else if (host == "404") {
      host = own + "/missing";
    } else if (host == "alt") {
      host = own + "/alt";
    }
  }
  build.settings.trustedKeys = std::move(trustedKeys);
  build.settings.updateServers = std::move(hosts);
  build.settings.reportServer = "127.0.0.1";
  build.settings.reportPort = update.server.port();
  build.config.fadeLogo = false;
  return build;
}

// A device with the shell's first scene, talking to the update server above.
class HotUpdateFixture : public UpdateServerHolder, public ScriptFixture {
 protected:
  explicit HotUpdateFixture(std::vector<std::string> hosts = {},
                            std::vector<std::string> trustedKeys = {})
      : ScriptFixture(UpdateConfig(update, std::move(hosts), std::move(trustedKeys))) {
    WriteScript("Main", "function Main_OnGameStart() started = true end");
  }

  // Loads the first scene; the loading screen starts the boot controller, whose hook
  // starts the hot update.
  void Boot() {
    // The launch loads the core bundles, which every build's catalogue lists; where the
    // manifests of a test leave one out, the device holds it as a built-in entry.
    for (const std::string core : {"pb", "lua", "res"}) {
      if (update.manifest.find("name=\"" + core + "\"") != std::string::npos ||
          update.redirected.find("name=\"" + core + "\"") != std::string::npos) {
        continue;
      }
      auto item = std::make_shared<HotResManager::Item>();
      item->name = core;
      item->path = HotResManager::ePath::ePath_StreamingAssets;
      HotResManager::items_().Add(std::move(item));
    }
    RegisterFirstScene(engine());
    engine().LoadScene(kFirstSceneName);
    boot = Helper::mainLogicObj()->GetComponent<Bootstrap>();
  }
  ScreenFitting& screen() { return *boot->loadingUI.Get(); }
  std::string Tip() { return screen().textLabel->text(); }
  bool BoxShown() { return screen().msgBoxObj->activeSelf(); }
  std::string BoxText() { return screen().msgBoxText->text(); }

  platform::android::DesktopActivity& Activity() {
    return dynamic_cast<platform::android::DesktopActivity&>(
        *runtime->androidPlayer().currentActivity());
  }

  // Frames until `done` holds; false after ten seconds of real time.
  bool RunUntil(const std::function<bool()>& done) {
    return testing::RunUntil([this] { engine().Tick(); }, done);
  }
  bool Launched() { return boot != nullptr && boot->loading_over; }

  std::filesystem::path Persistent(const std::string& name) {
    return runtime->config().persistentDataPath / name;
  }
  std::filesystem::path Builtin(const std::string& name) {
    return runtime->config().builtinPath / name;
  }
  void WriteBuiltin(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(Builtin(name).parent_path());
    std::ofstream(Builtin(name), std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A manifest entry for a plain file served with this content.
  static std::string Entry(const std::string& name, const std::string& content, int ver,
                           int pack = 0, const std::string& extra = "") {
    return "<f name=\"" + name + "\" ver=\"" + std::to_string(ver) + "\" pack=\"" +
           std::to_string(pack) + "\" size=\"" + std::to_string(content.size()) + "\" md5=\"" +
           SDK::GetMD5WithString(content) + "\" type=\"res\" " + extra + "/>";
  }

  Bootstrap* boot = nullptr;
};

}  // namespace qorvale::testing
