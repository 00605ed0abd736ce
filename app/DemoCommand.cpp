/*
 * Plays the sample game against local servers and judges how it went. RunDemo prepares a work
 * folder, starts the servers, packs two sets, writes the configuration and calls Run. During the
 * run, log lines go through observeLine to ScriptStages, which keeps the stage verdicts and passes
 * requests for captures and presses on to ScriptRequests. Afterwards the run summary, the stages,
 * the reported steps and the captures become Check values, and the first failed one names the
 * failure. Setup errors travel as exceptions to the single handler in RunDemo.
 */
#include "app/DemoCommand.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iostream>
#include <map>
#include <vector>

#include "app/ByteCount.h"
#include "app/InterruptSignals.h"
#include "app/RunCommand.h"
#include "app/demo/DemoServers.h"
#include "app/demo/DemoSets.h"
#include "core/GameGlobal.h"
#include "platform/runtime/Runtime.h"

namespace qorvale::app {

namespace {

namespace fs = std::filesystem;

// Marks a folder as a demo's own, so a later demo may empty it.
constexpr const char* kWorkMark = ".qorvale-demo";
// Given both to the demo's servers and to the shell as packet_mask, because the two ends must
// agree on it for packets to be readable.
constexpr std::uint8_t kPacketMask = 90;

// A setup failure with a message fit to print; RunDemo reports it with the exit code kDemoUsage.
struct DemoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates missing parent folders and replaces an existing file, so the configuration can be
// written twice to the same path.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    throw DemoError("cannot write " + file.string());
  }
}

// The work folder, empty. A folder holding anything but an earlier demo's files is refused.
fs::path PrepareWork(const DemoOptions& options) {
  if (!options.work) {
    // mkdtemp overwrites the six X characters in place, so after the call this string holds the
    // name of the folder it made.
    std::string pattern = (fs::temp_directory_path() / "qorvale-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw DemoError("cannot make a temporary folder");
    }
    WriteText(fs::path(pattern) / kWorkMark, "");
    return pattern;
  }
  const fs::path work = *options.work;
  std::error_code ec;
  // A missing or empty folder passes straight through. One with content has to carry the mark
  // before it is emptied, which protects a folder given by mistake.
  if (fs::exists(work, ec) && !fs::is_empty(work, ec)) {
    if (!fs::exists(work / kWorkMark, ec)) {
      throw DemoError(work.string() + " holds files of something else; give an empty folder");
    }
    // This removes the folder itself, mark included; the WriteText that follows brings both back.
    fs::remove_all(work);
  }
  WriteText(work / kWorkMark, "");
  return work;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? "''" : std::string(1, c);
  }
  return quoted + "'";
}

void WriteConfiguration(const fs::path& file, const demo::DemoServers& servers,
                        const std::string& trustedKey) {
  // The host that refuses connections is listed first, so the shell has to move on to the second
  // to update at all. An empty key gives trusted_keys = [].
  WriteText(file, fmt::format(R"(# Written by `qorvale demo` for this run.
[folders]
persistent = "data"
builtin = "builtin"

[engine]
frame_rate = 30
fade_logo = false

[update]
hot_update = true
servers = ["{}", "{}"]
report_server = "127.0.0.1"
report_port = {}
step_report = true
decode_workers = "auto"
trusted_keys = [{}]

[net]
packet_mask = {}

[sdk]
simulator = "sdk.toml"

[log]
console = false
)",
                              servers.deadHost, servers.update.host(), servers.steps.port(),
                              trustedKey.empty() ? "" : Quoted(trustedKey), kPacketMask));
}

// The channel SDK as the demo plays it: started at once, a login answered two frames after
// the scripts ask for it.
void WriteSdkSimulation(const fs::path& file) {
  WriteText(file, R"([[start]]
callback = "OnSdkCallback"
message = '{"type":"init","code":0}'

[[answer]]
call = "sdkDoLogin"
callback = "OnSdkCallback"
message = '{"type":"login","code":0,"id":"demo-player","sdkLoginParam":"demo-credential"}'
frames = 2
)");
}

// What the scripts fetch themselves: the server list and a web image.
void WriteServedExtras(const fs::path& root, const fs::path& content,
                       const demo::DemoServers& servers) {
  // Doubled braces are fmt's escape for literal ones, so the file reads "return { zone = 1, ...
  // }". The ports are filled in at run time, since the servers must already have them.
  WriteText(root / "vindle/android/Marrowfen_zuzar/zone.lua",
            fmt::format("return {{ zone = 1, ip = \"127.0.0.1\", port = {}, web = \"{}\" }}\n",
                        servers.game.port(), servers.update.host()));
  fs::create_directories(root / "web");
  fs::copy_file(content / "bundles/Image/Icon/Item01.png", root / "web/banner.png",
                fs::copy_options::overwrite_existing);
}

// An empty list gives "none", so the sentence built around it stays readable.
std::string Names(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    joined += (joined.empty() ? "" : ", ") + name;
  }
  return joined.empty() ? "none" : joined;
}

std::string PackLine(const demo::DemoSets& sets) {
  std::vector<std::string> changed;
  for (const auto& file : sets.newer.changes.changed) {
    changed.push_back(file.name);
  }
  return fmt::format(
      "built-in set of generation 1: {} files ({}); server set of generation 2, signed by key "
      "{}: changed {}; new {}",
      sets.older.builtinFiles, ByteCount(sets.older.builtinBytes), sets.keyId, Names(changed),
      Names(sets.newer.changes.added));
}

// What the scripts ask of the demo while they run: screen captures and pointer presses. They
// come on the main thread, inside the frame, so the engine is the running one.
class ScriptRequests {
 public:
  explicit ScriptRequests(fs::path screens) : screens_(std::move(screens)) {}

  // False when the text is no request.
  bool Handle(std::string_view text) {
    // The result is true for a known prefix even when the request is then refused, so the caller
    // does not go on to read the line as a stage.
    constexpr std::string_view kScreenshot = "screenshot ";
    constexpr std::string_view kPress = "press at ";
    if (text.starts_with(kScreenshot)) {
      Capture(std::string(text.substr(kScreenshot.size())));
      return true;
    }
    if (text.starts_with(kPress)) {
      Press(text.substr(kPress.size()));
      return true;
    }
    return false;
  }

  // A name the scripts give is a file name: letters, digits and dashes only.
  void Capture(const std::string& name) {
    const bool plain = !name.empty() && std::ranges::all_of(name, [](unsigned char c) {
      return std::isalnum(c) != 0 || c == '-';
    });
    // The renderer is tested before the name. Without one, nothing is added to either list, and
    // ScreensCheck passes instead of reporting missing captures.
    Runtime* runtime = Runtime::TryCurrent();
    if (runtime == nullptr || runtime->renderer() == nullptr) {
      noRenderer_ = true;
      return;
    }
    if (!plain) {
      refused_.push_back(name);
      return;
    }
    // The number counts the captures accepted so far plus one, so a first capture called "loading"
    // becomes 01-loading.png and the files sort in the order they were asked for.
    const fs::path file = screens_ / fmt::format("{:02}-{}.png", files_.size() + 1, name);
    fs::create_directories(screens_);
    runtime->engine().CaptureScreen(file);
    // Noted as asked for, not as written; ScreensCheck looks for the file on disk after the run.
    files_.push_back(file);
  }

  const std::vector<fs::path>& files() const { return files_; }
  // Requests that were not carried out: bad screenshot names and unreadable points.
  const std::vector<std::string>& refused() const { return refused_; }
  bool noRenderer() const { return noRenderer_; }

 private:
  // The number has to use up the whole text, so "12px" and an empty text both fail.
  static bool Number(std::string_view text, float& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
  }

  // "X,Y" in screen pixels; the press and its release take effect in the next frame.
  void Press(std::string_view at) {
    // "120,45" gives x 120 and y 45. A missing comma or a bad number puts the request on the
    // refused list, which fails the screens check when there is a renderer.
    const std::size_t comma = at.find(',');
    platform::Vector2 point;
    if (comma == std::string_view::npos || !Number(at.substr(0, comma), point.x) ||
        !Number(at.substr(comma + 1), point.y)) {
      refused_.push_back("press at " + std::string(at));
      return;
    }
    platform::Input& input = Runtime::Current().engine().input();
    input.InjectPointerDown(point);
    input.InjectPointerUp(point);
  }

  fs::path screens_;
  std::vector<fs::path> files_;
  std::vector<std::string> refused_;
  bool noRenderer_ = false;
};

// The stages the scripts report, in the order they come, and how the session ended.
class ScriptStages {
 public:
  // Keeps a reference, so the requests object has to outlive this one; RunDemo declares it first
  // for that reason.
  explicit ScriptStages(ScriptRequests& requests) : requests_(requests) {}

  // A line with the prefix is tried as a request, then as the end of the session, then as a stage;
  // one that fits none of these is ignored.
  void Observe(const std::string& line) {
    constexpr std::string_view kPrefix = "demo: ";
    if (!line.starts_with(kPrefix)) {
      // The shell's first lines come while the loading screen shows the update.
      if (!loadingShown_) {
        // Set before the call, so a line observed during the capture does not ask for a second
        // one.
        loadingShown_ = true;
        requests_.Capture("loading");
      }
      return;
    }
    const std::string text = line.substr(kPrefix.size());
    if (requests_.Handle(text)) {
      return;
    }
    if (text == "session over") {
      over_ = true;
      return;
    }
    // A stage line reads NAME VERDICT | TEXT. In "login ok | id 7" the space is at 5 and the bar
    // at 8, so the verdict is the 8 - 5 - 1 = 2 characters from 6, "ok", and the text starts at
    // 11, "id 7". A verdict other than "ok" counts as a failure.
    const std::size_t bar = text.find(" | ");
    const std::size_t space = text.find(' ');
    if (bar == std::string::npos || space == std::string::npos || space > bar) {
      return;
    }
    const std::string verdict = text.substr(space + 1, bar - space - 1);
    stages_.push_back({text.substr(0, space), verdict == "ok", text.substr(bar + 3)});
  }

  struct Stage {
    std::string name;
    bool ok = false;
    std::string text;
  };
  const std::vector<Stage>& stages() const { return stages_; }
  bool over() const { return over_; }

 private:
  ScriptRequests& requests_;
  bool loadingShown_ = false;
  std::vector<Stage> stages_;
  bool over_ = false;
};

// One line of the printed report: the stage, whether it passed, and the text shown beside it.
struct Check {
  std::string stage;
  bool ok;
  std::string text;
};

Check UpdateCheck(const RunSummary& summary, const demo::DemoServers& servers) {
  // The mirror lacks kServerOnlyFile, so a complete update draws on the mirror and on the update
  // host. Files from just one of them fail the check, even if the shell started afterwards.
  const auto& byHost = summary.fetched.filesByHost;
  const bool fromBoth =
      byHost.contains(servers.mirror.host()) && byHost.contains(servers.update.host());
  // Print puts the stage name in front, so the summary's own "update: " is cut off here.
  const std::string text = FormatRunSummary(summary).substr(std::string("update: ").size());
  return {"update", summary.startedAfter && fromBoth,
          fmt::format("{} (the first update host {} refused; the mirror {} had lost {})",
                      text.substr(0, text.size() - 1), servers.deadHost, servers.mirror.host(),
                      demo::kServerOnlyFile)};
}

Check StepsCheck(const std::set<int>& steps) {
  std::string shown;
  for (const int step : steps) {
    shown += (shown.empty() ? "" : ", ") + std::to_string(step);
  }
  // The sets must be equal: a step outside 1 to 5 fails the check just as a missing one does.
  // Steps reported twice make no difference.
  const bool all = std::set<int>{1, 2, 3, 4, 5} == steps;
  return {"steps", all,
          "the step-report collector received steps " + (shown.empty() ? "none" : shown)};
}

// Every capture asked for was written, into a folder that stays when `kept`.
Check ScreensCheck(const ScriptRequests& requests, bool kept) {
  if (requests.noRenderer()) {
    return {"screens", true, "none: this build has no renderer"};
  }
  std::string shown;
  // Starts out false when no capture was accepted or a request was refused; after that, a single
  // missing file is enough to fail.
  bool all = !requests.files().empty() && requests.refused().empty();
  for (const fs::path& file : requests.files()) {
    all = all && fs::is_regular_file(file);
    shown += (shown.empty() ? "" : ", ") + file.filename().string();
  }
  std::string text = shown.empty() ? "none written" : shown;
  for (const std::string& refused : requests.refused()) {
    text += fmt::format("; refused the request '{}'", refused);
  }
  if (!requests.files().empty()) {
    text += kept ? " in " + requests.files().front().parent_path().string()
                 : " (removed with the work folder; --keep keeps them)";
  }
  return {"screens", all, text};
}

void Print(const Check& check) {
  std::cout << fmt::format("  {:<9} {}{}\n", check.stage, check.ok ? "" : "FAILED: ", check.text);
}

}  // namespace

int RunDemo(const DemoOptions& options) {
  // Before the servers' threads start, so that an interrupt reaches the shell's loop.
  const InterruptSignals interrupts;
  // Declared outside the try block because the removal at the end needs it after the block has
  // closed and the servers in it are destroyed.
  std::optional<fs::path> work;
  try {
    if (!fs::is_regular_file(options.content / "pack.toml")) {
      throw DemoError(options.content.string() + " holds no sample game (pack.toml)");
    }
    work = PrepareWork(options);
    const fs::path root = *work / "www";
    // The leading slash is dropped because joining an absolute path would replace root instead of
    // extending it.
    const fs::path serverSet = root / std::string(GameGlobal::manifestFolder).substr(1);
    fs::create_directories(serverSet);
    // The servers start before packing because the sets are packed with their addresses.
    demo::DemoServers servers(
        root, {std::string(GameGlobal::manifestFolder) + demo::kServerOnlyFile}, kPacketMask);
    const fs::path configFile = *work / "qorvale.toml";
    // Packing is handed this file but also produces the trusted key, so the configuration is
    // written first without a key and again once the key is known.
    WriteConfiguration(configFile, servers, "");
    const demo::DemoSets sets = demo::PackDemoSets(
        {options.content, *work, *work / "builtin", serverSet,
         "http://" + servers.mirror.host() + GameGlobal::manifestFolder,
         "http://" + servers.update.host() + GameGlobal::manifestFolder, configFile});
    WriteConfiguration(configFile, servers, sets.trustedKey);
    WriteSdkSimulation(*work / "sdk.toml");
    WriteServedExtras(root, options.content, servers);

    std::cout << "qorvale demo: the sample game, from its installation to a scripted session\n";
    Print({"sets", true, PackLine(sets)});
    Print({"servers", true,
           fmt::format("update hosts {} (refuses connections) and {}; file mirror {}; step "
                       "reports to 127.0.0.1:{}; game server 127.0.0.1:{}; SDK simulator",
                       servers.deadHost, servers.update.host(), servers.mirror.host(),
                       servers.steps.port(), servers.game.port())});
    // Flushed so that the setup lines are on the terminal before the long run starts.
    std::cout << std::flush;

    ScriptRequests requests(*work / "screens");
    ScriptStages stages(requests);
    // Run reaches the summary by pointer and the stages through the lambda, so these objects have
    // to live until it returns.
    RunSummary summary;
    RunOptions run;
    run.configFile = configFile;
    run.seconds = options.seconds;
    run.assumeYes = true;
    run.logFile = true;
    run.quiet = true;
    run.screen = options.screen;
    run.observeLine = [&stages](const std::string& line) { stages.Observe(line); };
    run.summary = &summary;
    const int exitCode = Run(run);

    // The order matters: the update comes first, then the scripts' stages, then steps and screens,
    // and the first failure in this order is the one named at the end.
    std::vector<Check> checks{UpdateCheck(summary, servers)};
    for (const auto& stage : stages.stages()) {
      checks.push_back({stage.name, stage.ok, stage.text});
    }
    checks.push_back(StepsCheck(servers.steps.Steps()));
    checks.push_back(ScreensCheck(requests, options.work || options.keep));
    std::string failed;
    for (const Check& check : checks) {
      Print(check);
      if (!check.ok && failed.empty()) {
        failed = check.stage;
      }
    }
    // Every check may pass and the scripts still stop short, for instance when the time bound is
    // reached. The last stage seen then tells where, as in "after login".
    if (failed.empty() && !stages.over()) {
      failed = stages.stages().empty() ? "the scripts" : "after " + stages.stages().back().name;
    }
    const fs::path log = *work / "data" / "Log.html";
    // Tested before the failures, because an interrupted session leaves stages undone without
    // anything having gone wrong.
    if (exitCode == kExitInterrupted) {
      std::cout << "qorvale demo: interrupted\n";
      return kDemoInterrupted;
    }
    if (!failed.empty() || exitCode != kExitOk) {
      // "run" stands in when all checks passed but the shell ended with a code other than kExitOk.
      std::cout << fmt::format(
          "qorvale demo: the stage '{}' did not do what it should "
          "(shell exit code {}); the whole log: {}\n",
          failed.empty() ? "run" : failed, exitCode, log.string());
      return kDemoStageFailed;
    }
    std::cout << fmt::format(
        "qorvale demo: every stage did what it should; the whole log: {}\n",
        options.work || options.keep ? log.string() : "(removed; --keep keeps it)");
  } catch (const std::exception& error) {
    std::cerr << "qorvale demo: " << error.what() << "\n";
    return kDemoUsage;
  }
  // The returns for a failed stage, an interrupt and an exception all skip this, so their work
  // folder stays with its log. A removal that fails does not change the exit code.
  if (!options.work && !options.keep) {
    std::error_code ec;
    fs::remove_all(*work, ec);
  }
  return kDemoOk;
}

}  // namespace qorvale::app
