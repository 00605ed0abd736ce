#include "app/DemoCommand.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/InterruptSignals.h"
#include "app/RunCommand.h"
#include "app/pack/ContentPacker.h"
#include "core/ShellSettings.h"

namespace qorvale::app {

namespace {

namespace fs = std::filesystem;

// Where the shell looks for the server manifest on each update host.
constexpr const char* kManifestFolder = "/vindle/android/Marrowfen_zuzar/ceshi/";

// The update server of the demo: the server set as static files, on a port of its own.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& folder) {
    if (!server_.set_mount_point(kManifestFolder, folder.string())) {
      throw std::runtime_error("cannot serve " + folder.string());
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      throw std::runtime_error("cannot bind an update server on 127.0.0.1");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the listening loop has started would not end it.
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

void WriteConfig(const fs::path& file, const std::string& host) {
  std::ofstream out(file, std::ios::trunc);
  out << "# Written by `qorvale demo` for this run.\n"
      << "[folders]\n"
      << "persistent = \"data\"\n"
      << "builtin = \"builtin\"\n\n"
      << "[engine]\nframe_rate = 30\n\n"
      << "[update]\nhot_update = true\nservers = [\"" << host << "\"]\nstep_report = false\n"
      << "decode_workers = \"auto\"\n";
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

}  // namespace

int RunDemo(const DemoOptions& options) {
  // Before the update server's threads start, so that an interrupt reaches the shell's loop.
  const InterruptSignals interrupts;
  const fs::path work = options.work.empty() ? fs::path("demo") : options.work;
  try {
    fs::create_directories(work / "server");
    fs::create_directories(work / "builtin");
    if (options.fresh) {
      fs::remove_all(work / "data");
    }
    UpdateServer server(work / "server");

    const fs::path configFile = work / "qorvale.toml";
    WriteConfig(configFile, server.host());
    const core::BuildConfiguration build = core::BuildConfiguration::Load(configFile);

    pack::PackRequest request;
    request.source = options.content / "update";  // files shipped as they are
    request.rules = pack::PackRules::Load(options.content / "pack.toml");
    request.rules.root.url = "http://" + server.host() + kManifestFolder;
    request.serverFolder = work / "server";
    request.builtin = pack::BuiltinTarget{build.config.builtinPath, build.settings.needMix,
                                          build.settings.scrambleKey};
    const pack::PackReport report = pack::PackContent(request);
    std::cerr << "qorvale demo: packed " << report.files << " files (" << report.archives
              << " archives) for the update server at http://" << server.host() << "\n";

    RunOptions run;
    run.configFile = configFile;
    run.seconds = options.seconds;
    run.assumeYes = options.assumeYes;
    run.screen = options.screen;
    return Run(run);
  } catch (const std::exception& error) {
    std::cerr << "qorvale demo: " << error.what() << "\n";
    return kExitUsage;
  }
}

}  // namespace qorvale::app
