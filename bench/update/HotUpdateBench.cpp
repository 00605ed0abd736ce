// The hot update of the real `qorvale run` from nginx on loopback, measured against references
// in the same run:
//
// 1. 200 files of 1 MiB and 20 archives of 4 MiB of mixed data (plus the core bundles), nothing
//    built in. The reference is the longer of `curl --parallel --parallel-max 20` fetching the
//    same addresses followed by `md5sum` over what it fetched, and `xz` unpacking the archives
//    with `xargs -P $(nproc)`: downloading and unpacking may overlap, so neither side waits for
//    the other. Against it: the shell's update phase, from the first file request that nginx
//    logged to Main_OnGameStart, with `decode_workers = "auto"` (and, printed, with one decode
//    worker and against curl + md5sum alone); and its start to Main_OnGameStart minus the remote
//    version check's two fixed waits of half a second (behaviour, not overhead). Also the
//    shell's peak resident memory, from wait4, and how much of the archives' time in the decode
//    pool (from the end of each download to its unpacked file's modification time) lay before
//    the last download ended.
// 2. 2,000 files of 4 KiB: the shell's time against the limit that the side-by-side download
//    runner's frame pacing sets, twenty downloads per frame step at the configured frame rate.
// 3. One file of 64 MiB, the shell killed by SIGKILL at half of it and started again: the bytes
//    the second start fetched, from nginx's access log.
// 4. 200 files of 1 MiB, signed by `qorvale pack --sign-key` on a device that trusts the key
//    (every download also hashed with SHA-256 as it arrives) against the same files unsigned
//    (MD5 alone): the downloads of the two.
// Every side runs kRuns times and the best run counts; the shell's first run of each setting is
// checked against the server manifest. `qorvale_hotupdate_bench signed` runs the last alone.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "codec/CodecTestSupport.h"
#include "e2e/E2eSupport.h"

namespace qorvale::e2e {
namespace {

constexpr int kRuns = 3;
constexpr int kFrameRate = 30;
constexpr int kSideBySide = 20;
constexpr double kFixedWaits = 1.0;  // the remote version check's two waits of 0.5 s
constexpr double kTimeTarget = 1.25;
constexpr double kStartTarget = 1.5;
constexpr double kResumeTarget = 0.55;
constexpr double kMemoryTargetMiB = 128;
constexpr int kArchives = 20;
constexpr double kSha256Target = 1.1;

constexpr const char* kRules = R"(
[package]
ver = 1

[[files]]
match = ["pb", "lua", "res"]
zip = 1
type = "core"
builtin = false

[[files]]
match = "z/*"
zip = 1
builtin = false

[[files]]
match = "**"
builtin = false
)";

std::string Numbered(const char* folder, int i) {
  return std::string(folder) + "/" + std::to_string(10000 + i).substr(1);
}

// Incompressible bytes (xorshift), as packed game resources mostly are.
std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
      bytes[i + b] = static_cast<char>(state >> (8 * b));
    }
  }
  return bytes;
}

// Sets `[update] decode_workers` in the device's configuration, whose last section is
// [update].
void SetDecodeWorkers(const GameSet& set, const std::string& value) {
  std::string config = ReadText(set.Config());
  if (config.rfind("\n[update]\n") != config.rfind("\n[")) {
    throw E2eError("the device configuration does not end with its [update] section");
  }
  if (const std::size_t at = config.find("decode_workers = "); at != std::string::npos) {
    config.erase(at, config.find('\n', at) + 1 - at);
  }
  WriteText(set.Config(), config + "decode_workers = " + value + "\n");
}

struct Scenario {
  const char* title;
  std::unique_ptr<GameSet> set;
  fs::path work;
};

// A fresh game set packed from what `write` puts into its source; signed when the device
// trusts a key (`signKey` the pair `qorvale keygen` wrote, `trusted` its entry).
Scenario Prepare(const char* title, const fs::path& work,
                 const std::function<void(const GameSet&)>& write, const fs::path& signKey = {},
                 const std::string& trusted = {}) {
  fs::remove_all(work);
  fs::create_directories(work);
  Scenario scenario{
      title, std::make_unique<GameSet>(GameSet::Options{QORVALE_BINARY, work, kFrameRate, {}}),
      work};
  if (!trusted.empty()) {
    scenario.set->TrustKeys({trusted});
  }
  scenario.set->SetMainScript(kQuittingMain);
  SetDecodeWorkers(*scenario.set, "\"auto\"");
  write(*scenario.set);
  std::printf("%s: packing...\n", title);
  std::fflush(stdout);
  if (signKey.empty()) {
    scenario.set->Pack(kRules);
  } else {
    scenario.set->Pack(kRules, {"--sign-key", signKey.string()});
  }
  // A forked child starts with its parent's resident pages, which would count in the shell's
  // peak: give back what generating the content took.
  malloc_trim(0);
  return scenario;
}

struct ShellTiming {
  double total = 0;        // start to Main_OnGameStart
  double updatePhase = 0;  // first file request to Main_OnGameStart
  double downloads = 0;    // first file request to the end of the last one
  double peakMiB = 0;
  std::size_t files = 0;  // files fetched, the manifest not counted
  std::vector<std::string> addresses;
  // Each archive from the end of its download to its unpacked file's modification time: the
  // time it waited for and spent in the decode pool. The union of these, and its part before
  // the last download ended.
  double unpackWindows = 0;
  double unpackWhileDownloading = 0;
};

double SecondsSinceEpoch(fs::file_time_type time) {
  return std::chrono::duration<double>(std::chrono::file_clock::to_sys(time).time_since_epoch())
      .count();
}

// The union of the intervals, and the part of it before `until`.
std::pair<double, double> UnionBefore(std::vector<std::pair<double, double>> intervals,
                                      double until) {
  std::sort(intervals.begin(), intervals.end());
  double total = 0;
  double before = 0;
  double start = 0;
  double end = -1;
  const auto close = [&] {
    if (end > start) {
      total += end - start;
      before += std::max(0.0, std::min(end, until) - start);
    }
  };
  for (const auto& [from, to] : intervals) {
    if (from > end) {
      close();
      start = from;
      end = to;
    } else {
      end = std::max(end, to);
    }
  }
  close();
  return {total, before};
}

double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One run of the shell on a fresh device; throws when it does not launch or installs wrongly.
ShellTiming RunShellOnce(const GameSet& set, bool verify) {
  fs::remove_all(set.Persistent());
  const std::size_t mark = set.server().Requests().size();
  const double wallStart = WallNow();
  const ShellResult run = set.Start();
  if (run.exitCode != 0 || !run.markerSeen()) {
    throw E2eError("the shell did not launch: " + run.Describe());
  }
  ShellTiming timing;
  timing.total = *run.markerSeconds;
  timing.peakMiB = static_cast<double>(run.maxRssKiB) / 1024;
  const std::vector<NginxRequest> requests = set.server().Requests();
  double firstFile = 0;
  double lastFile = 0;
  for (std::size_t i = mark; i < requests.size(); ++i) {
    timing.addresses.push_back(set.server().Url(requests[i].uri.substr(1)));
    if (!requests[i].uri.ends_with("/version.xml") &&
        !requests[i].uri.ends_with("/version.xml.sig")) {
      ++timing.files;
      const double started = requests[i].endTime - requests[i].duration;
      firstFile = firstFile == 0 ? started : std::min(firstFile, started);
      lastFile = std::max(lastFile, requests[i].endTime);
    }
  }
  if (timing.files == 0) {
    throw E2eError("the shell fetched no file: " + run.Describe());
  }
  timing.updatePhase = wallStart + timing.total - firstFile;
  timing.downloads = lastFile - firstFile;
  const std::string served = std::string("/") + kServerSetPath + "/";
  std::vector<std::pair<double, double>> unpacking;
  for (std::size_t i = mark; i < requests.size(); ++i) {
    const std::string& uri = requests[i].uri;
    if (uri.ends_with(".zip") && uri.starts_with(served)) {
      const fs::path unpacked =
          set.Persistent() / uri.substr(served.size(), uri.size() - served.size() - 4);
      unpacking.emplace_back(requests[i].endTime, SecondsSinceEpoch(fs::last_write_time(unpacked)));
    }
  }
  std::tie(timing.unpackWindows, timing.unpackWhileDownloading) =
      UnionBefore(std::move(unpacking), lastFile);
  if (verify) {
    for (const auto& [name, entry] : ReadServerManifest(set.ServerSet() / "version.xml")) {
      if (Md5OfFile(set.Persistent() / name) != entry.md5) {
        throw E2eError("the shell's copy of " + name + " does not match the server manifest");
      }
    }
  }
  return timing;
}

ShellTiming BestShell(const Scenario& scenario, const char* label) {
  ShellTiming best;
  for (int i = 0; i < kRuns; ++i) {
    const ShellTiming run = RunShellOnce(*scenario.set, i == 0);
    std::printf(
        "  shell (%s) run %d: %.3f s to Main_OnGameStart; update phase %.3f s, downloads in it "
        "%.3f s; %zu files; peak %.1f MiB; archives in the decode pool %.3f s, %.0f %% of it "
        "while downloads ran\n",
        label, i + 1, run.total, run.updatePhase, run.downloads, run.files, run.peakMiB,
        run.unpackWindows,
        run.unpackWindows > 0 ? 100 * run.unpackWhileDownloading / run.unpackWindows : 0.0);
    std::fflush(stdout);
    const double peak = std::max(best.peakMiB, run.peakMiB);
    if (i == 0 || run.total < best.total) {
      best = run;
    }
    best.peakMiB = peak;
  }
  return best;
}

struct ReferenceTiming {
  double fetchAndDigest = 0;  // curl, then md5sum
  double unpack = 0;          // xz over the archives, one after another
  double parallelUnpack = 0;  // xz over the archives, one per core at a time
};

std::vector<std::string> XzDecode() {
  return {"xz", "--format=lzma", "--decompress", "--keep", "--suffix=.zip", "--force"};
}

double SerialUnpack(const std::vector<std::string>& archives) {
  double seconds = 0;
  for (const std::string& archive : archives) {
    std::vector<std::string> args = XzDecode();
    args.push_back(archive);
    const ToolRun xz = RunTool(args);
    if (xz.exitCode != 0) {
      throw E2eError("xz failed on " + archive + ":\n" + xz.output);
    }
    seconds += xz.seconds;
  }
  return seconds;
}

double ParallelUnpack(const fs::path& list, long cores) {
  std::vector<std::string> args = {"xargs", "-a", list.string(), "-P", std::to_string(cores),
                                   "-n",    "1"};
  for (std::string& arg : XzDecode()) args.push_back(std::move(arg));
  const ToolRun xargs = RunTool(args);
  if (xargs.exitCode != 0) {
    throw E2eError("xargs xz failed:\n" + xargs.output);
  }
  return xargs.seconds;
}

// curl fetching the shell's addresses 20 at a time, md5sum over the files, and xz unpacking
// the archives among them one by one and one per core at a time.
ReferenceTiming BestReference(const Scenario& scenario, const std::vector<std::string>& addresses) {
  const fs::path out = scenario.work / "curl";
  const fs::path config = scenario.work / "curl.conf";
  std::string lines;
  std::vector<std::string> md5sum = {"md5sum"};
  std::vector<std::string> archives;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const bool archive = addresses[i].ends_with(".zip");
    const std::string file = (out / (std::to_string(i) + (archive ? ".zip" : ""))).string();
    lines += "url = \"" + addresses[i] + "\"\noutput = \"" + file + "\"\n";
    md5sum.push_back(file);
    if (archive) {
      archives.push_back(file);
    }
  }
  WriteText(config, lines);
  const fs::path archiveList = scenario.work / "archives.txt";
  std::string listed;
  for (const std::string& archive : archives) listed += archive + "\n";
  WriteText(archiveList, listed);
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  ReferenceTiming best;
  for (int i = 0; i < kRuns; ++i) {
    fs::remove_all(out);
    fs::create_directories(out);
    const ToolRun fetch =
        RunTool({"curl", "--silent", "--show-error", "--fail", "--parallel", "--parallel-max",
                 std::to_string(kSideBySide), "--config", config.string()});
    if (fetch.exitCode != 0) {
      throw E2eError("curl failed (scripts/install-deps.sh installs it):\n" + fetch.output);
    }
    const ToolRun digest = RunTool(md5sum);
    if (digest.exitCode != 0) {
      throw E2eError("md5sum failed:\n" + digest.output);
    }
    const double unpack = SerialUnpack(archives);
    const double parallelUnpack = ParallelUnpack(archiveList, cores);
    std::printf(
        "  reference run %d: curl %.3f s + md5sum %.3f s = %.3f s; xz over %zu archives "
        "%.3f s one after another, %.3f s with xargs -P %ld\n",
        i + 1, fetch.seconds, digest.seconds, fetch.seconds + digest.seconds, archives.size(),
        unpack, parallelUnpack, cores);
    std::fflush(stdout);
    if (i == 0 || fetch.seconds + digest.seconds < best.fetchAndDigest) {
      best.fetchAndDigest = fetch.seconds + digest.seconds;
    }
    best.unpack = i == 0 ? unpack : std::min(best.unpack, unpack);
    best.parallelUnpack = i == 0 ? parallelUnpack : std::min(best.parallelUnpack, parallelUnpack);
  }
  return best;
}

bool PrintRatio(const char* label, double value, double target) {
  const bool met = value <= target;
  std::printf("RATIO %s: %.3f (target <= %.2f) %s\n", label, value, target, met ? "ok" : "MISSED");
  return met;
}

bool LargeFiles(const fs::path& work) {
  const Scenario scenario =
      Prepare("200 x 1 MiB + 20 archives x 4 MiB", work, [](const GameSet& set) {
        for (int i = 0; i < 200; ++i) {
          set.WriteSource(Numbered("f", i), RandomBytes(1 << 20, static_cast<std::uint64_t>(i)));
        }
        for (int i = 0; i < kArchives; ++i) {
          const testing::Bytes data = testing::MixedData(4 << 20, static_cast<std::uint32_t>(i));
          set.WriteSource(
              Numbered("z", i),
              std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        }
      });
  std::uintmax_t packed = 0;
  for (int i = 0; i < kArchives; ++i) {
    packed += fs::file_size(scenario.set->ServerSet() / (Numbered("z", i) + ".zip"));
  }
  std::printf("%s (the archives hold mixed data, %.1f MiB packed in all):\n", scenario.title,
              static_cast<double>(packed) / (1 << 20));
  SetDecodeWorkers(*scenario.set, "1");
  const ShellTiming oneWorker = BestShell(scenario, "1 decode worker");
  SetDecodeWorkers(*scenario.set, "\"auto\"");
  const ShellTiming shell = BestShell(scenario, "auto");
  const ReferenceTiming reference = BestReference(scenario, shell.addresses);
  // Downloading and unpacking can overlap, so the reference is the longer of the two.
  const double reference2 = std::max(reference.fetchAndDigest, reference.parallelUnpack);
  std::printf(
      "  best: shell %.3f s (update phase %.3f s, downloads %.3f s), with 1 decode worker "
      "%.3f s (update phase %.3f s); curl + md5sum %.3f s; xz over the archives %.3f s one "
      "after another, %.3f s in parallel; reference max(curl + md5sum, xz in parallel) %.3f s\n",
      shell.total, shell.updatePhase, shell.downloads, oneWorker.total, oneWorker.updatePhase,
      reference.fetchAndDigest, reference.unpack, reference.parallelUnpack, reference2);
  std::printf(
      "  archives in the decode pool: %.3f s, %.0f %% of it while later downloads ran\n",
      shell.unpackWindows,
      shell.unpackWindows > 0 ? 100 * shell.unpackWhileDownloading / shell.unpackWindows : 0.0);
  std::printf("  shell downloads / (curl + md5sum): %.3f\n",
              shell.downloads / reference.fetchAndDigest);
  std::printf("  update phase, auto / 1 decode worker: %.3f\n",
              shell.updatePhase / oneWorker.updatePhase);
  std::printf("  update phase, 1 decode worker / max(curl + md5sum, xz in parallel): %.3f\n",
              oneWorker.updatePhase / reference2);
  std::printf("  update phase, auto / (curl + md5sum) alone: %.3f\n",
              shell.updatePhase / reference.fetchAndDigest);
  const bool phase = PrintRatio("update phase (auto) vs max(curl + md5sum, xz -P)",
                                shell.updatePhase / reference2, kTimeTarget);
  const bool start =
      PrintRatio("start to Main_OnGameStart minus the fixed 1 s of waits vs the same reference",
                 (shell.total - kFixedWaits) / reference2, kStartTarget);
  const bool time = phase && start;
  const bool memory = shell.peakMiB <= kMemoryTargetMiB;
  std::printf("PEAK shell resident memory: %.1f MiB (target <= %.0f MiB) %s\n", shell.peakMiB,
              kMemoryTargetMiB, memory ? "ok" : "MISSED");
  return time && memory;
}

bool SmallFiles(const fs::path& work) {
  constexpr int kFiles = 2000;
  const Scenario scenario = Prepare("2,000 x 4 KiB", work, [](const GameSet& set) {
    for (int i = 0; i < kFiles; ++i) {
      set.WriteSource(Numbered("s", i), RandomBytes(4096, static_cast<std::uint64_t>(i) + 7));
    }
  });
  std::printf("%s:\n", scenario.title);
  const ShellTiming shell = BestShell(scenario, "auto");
  const double frames = std::ceil(static_cast<double>(shell.files) / kSideBySide);
  const double limit = frames / kFrameRate;
  std::printf(
      "  frame pacing limit: %zu files / %d per frame step = %.0f frames at %d/s = %.3f s\n",
      shell.files, kSideBySide, frames, kFrameRate, limit);
  std::printf("  best: shell %.3f s to Main_OnGameStart, update phase %.3f s\n", shell.total,
              shell.updatePhase);
  const bool phase =
      PrintRatio("update phase vs frame pacing limit", shell.updatePhase / limit, kTimeTarget);
  const bool total = PrintRatio("shell start vs frame pacing limit + the fixed 1 s of waits",
                                shell.total / (limit + kFixedWaits), kTimeTarget);
  return phase && total;
}

// One file of 64 MiB, the shell killed by SIGKILL once half of it is on the device, then
// started again: the bytes the second start fetched of it, from nginx's access log.
bool ResumedDownload(const fs::path& work) {
  constexpr std::size_t kSize = 64u << 20;
  const std::string name = Numbered("r", 0);
  const Scenario scenario = Prepare("64 MiB killed at 50 %", work, [&](const GameSet& set) {
    set.WriteSource(name, RandomBytes(kSize, 99));
  });
  std::printf("%s:\n", scenario.title);
  const GameSet& set = *scenario.set;
  fs::remove_all(set.Persistent());
  const fs::path partial = set.Persistent() / (name + ".download");
  const ShellResult killed = set.Start([&] {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(partial, ec);
    return !ec && size >= kSize / 2;
  });
  if (!killed.killed) {
    throw E2eError("the download ended before the kill: " + killed.Describe());
  }
  const double keptShare = static_cast<double>(fs::file_size(partial)) / kSize;
  // nginx logs the killed request only once it notices the closed connection, possibly after
  // the next start began: requests count by when they started.
  const double restart = WallNow();
  const ShellResult resumed = set.Start();
  if (resumed.exitCode != 0 || !resumed.markerSeen()) {
    throw E2eError("the second start did not launch: " + resumed.Describe());
  }
  const auto entries = ReadServerManifest(set.ServerSet() / "version.xml");
  if (Md5OfFile(set.Persistent() / name) != entries.at(name).md5) {
    throw E2eError("the resumed file does not match the server manifest");
  }
  std::uint64_t fetched = 0;
  const std::vector<NginxRequest> requests = set.server().Requests();
  for (const NginxRequest& request : requests) {
    const bool second = request.endTime - request.duration >= restart - 0.001;
    fetched += second && request.uri.ends_with("/" + name) ? request.bytes : 0;
  }
  std::printf("  killed with %.1f %% on the device; the second start fetched %llu bytes\n",
              100 * keptShare, static_cast<unsigned long long>(fetched));
  return PrintRatio("bytes fetched by the second start vs the file",
                    static_cast<double>(fetched) / kSize, kResumeTarget);
}

// The trusted_keys entry of the pair `qorvale keygen` writes at `out`.
std::string Keygen(const fs::path& out) {
  const ToolRun run = RunTool({QORVALE_BINARY, "keygen", out.string()});
  const std::string prefix = "trusted_keys = [\"";
  const std::size_t at = run.output.find(prefix);
  if (run.exitCode != 0 || at == std::string::npos) {
    throw E2eError("qorvale keygen failed:\n" + run.output);
  }
  const std::size_t start = at + prefix.size();
  return run.output.substr(start, run.output.find('"', start) - start);
}

bool SignedDownloads(const fs::path& work) {
  const auto write = [](const GameSet& set) {
    for (int i = 0; i < 200; ++i) {
      set.WriteSource(Numbered("f", i), RandomBytes(1 << 20, static_cast<std::uint64_t>(i)));
    }
  };
  fs::create_directories(work);
  const fs::path key = work / "release";
  const std::string trusted = Keygen(key);
  const Scenario plain = Prepare("200 x 1 MiB unsigned (MD5)", work / "unsigned", write);
  const Scenario signedSet =
      Prepare("200 x 1 MiB signed (MD5 + SHA-256)", work / "signed", write, key, trusted);
  std::printf("200 x 1 MiB, signed against unsigned:\n");
  // Taken in turns, so that a slow spell of the machine does not fall on one side only.
  ShellTiming md5;
  ShellTiming both;
  for (int i = 0; i < kRuns; ++i) {
    for (const bool isSigned : {false, true}) {
      const ShellTiming run = RunShellOnce(*(isSigned ? signedSet : plain).set, i == 0);
      ShellTiming& best = isSigned ? both : md5;
      std::printf("  %s run %d: downloads %.3f s, %.3f s to Main_OnGameStart; %zu files\n",
                  isSigned ? "MD5 + SHA-256" : "MD5 alone    ", i + 1, run.downloads, run.total,
                  run.files);
      std::fflush(stdout);
      if (i == 0 || run.downloads < best.downloads) {
        best = run;
      }
    }
  }
  std::printf("  best downloads: MD5 alone %.3f s, MD5 + SHA-256 on arrival %.3f s\n",
              md5.downloads, both.downloads);
  return PrintRatio("downloads with SHA-256 on arrival vs MD5 alone",
                    both.downloads / md5.downloads, kSha256Target);
}

}  // namespace
}  // namespace qorvale::e2e

int main(int argc, char** argv) {
  using namespace qorvale::e2e;
  const fs::path work =
      fs::temp_directory_path() / ("qorvale-hotupdate-bench-" + std::to_string(getpid()));
  const bool signedOnly = argc > 1 && std::string_view(argv[1]) == "signed";
  bool ok = false;
  try {
    bool large = true;
    bool small = true;
    if (!signedOnly) {
      large = LargeFiles(work / "large");
      fs::remove_all(work / "large");
      small = SmallFiles(work / "small");
      fs::remove_all(work / "small");
      small = ResumedDownload(work / "resume") && small;
      fs::remove_all(work / "resume");
    }
    const bool sha256 = SignedDownloads(work / "signed");
    ok = large && small && sha256;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qorvale_hotupdate_bench: %s\n", error.what());
  }
  fs::remove_all(work);
  return ok ? 0 : 1;
}
