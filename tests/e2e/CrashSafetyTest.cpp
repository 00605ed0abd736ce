// Runs of `qorvale run` killed with SIGKILL in the middle of an update of a few hundred files,
// then started again: the update completes, and no kill leaves a torn file or a persistent
// manifest that claims a file the device does not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <random>
#include <set>

#include "e2e/E2eSupport.h"
#include "support/TempDir.h"

namespace qorvale::e2e {
namespace {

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
zip = 2
builtin = false

[[files]]
match = "p1/*"
pack = 1

[[files]]
match = "**"
builtin = false
)";

constexpr int kPackZeroFiles = 200;
constexpr int kPackOneFiles = 80;
constexpr int kArchives = 20;
// First in the catalogue and sent slowly, about a second each: their transfers are still
// running when the first kill comes.
constexpr int kBigFiles = 6;

std::string Numbered(const char* folder, int i) {
  return std::string(folder) + "/" + std::to_string(1000 + i).substr(1);
}

// Bytes that differ by name and generation: random plain files of 1 to 6 KiB, compressible
// archives of 24 KiB, and the slow files of 192 KiB.
std::string Content(const std::string& name, int generation) {
  std::mt19937 random(static_cast<std::uint32_t>(std::hash<std::string>{}(name)) + generation);
  if (name.starts_with("big/")) {
    return std::string(192 * 1024, static_cast<char>('a' + random() % 26)) + name;
  }
  if (name.starts_with("z/")) {
    std::string text;
    while (text.size() < 24 * 1024) {
      text +=
          name + " " + std::to_string(generation) + " " + std::to_string(random() % 1000) + "\n";
    }
    return text;
  }
  std::string bytes(1024 + random() % (5 * 1024), '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random());
  }
  return bytes;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  // Twenty frames a second: a frame step finishes at most twenty downloads, so the update
  // takes most of a second and a kill can be placed inside it.
  CrashSafetyTest() : set({QORVALE_BINARY, dir.path(), 20, "big"}) {
    set.SetMainScript(kQuittingMain);
  }

  // Writes every file of the set; `changed` picks those that get new content in `generation`.
  void Generate(int generation, const std::function<bool(int)>& changed) {
    int index = 0;
    const auto write = [&](const std::string& name) {
      if (changed(index++)) {
        set.WriteSource(name, Content(name, generation));
      }
    };
    for (int i = 0; i < kPackZeroFiles; ++i) {
      write(Numbered("f", i));
    }
    for (int i = 0; i < kPackOneFiles; ++i) {
      write(Numbered("p1", i));
    }
    for (int i = 0; i < kArchives; ++i) {
      write(Numbered("z", i));
    }
    for (int i = 0; i < kBigFiles; ++i) {
      write(Numbered("big", i));
    }
  }

  // Packs the source; returns how many files changed against the set served before.
  int Pack() {
    const auto before = server;
    set.Pack(kRules);
    server = ReadServerManifest(set.ServerSet() / "version.xml");
    int changed = 0;
    for (const auto& [name, entry] : server) {
      versions[name].insert(entry.md5);
      const auto old = before.find(name);
      changed += old == before.end() || old->second.md5 != entry.md5 ? 1 : 0;
    }
    return changed;
  }

  // Files of the server's set that the persistent manifest does not record as held.
  int NotRecorded() const {
    const auto recorded = ReadPersistentManifest(set.Persistent() / "version.xml");
    int left = 0;
    for (const auto& [name, entry] : server) {
      const auto found = recorded.find(name);
      left += found == recorded.end() || found->second.md5 != entry.md5 ||
                      found->second.ver != entry.ver
                  ? 1
                  : 0;
    }
    return left;
  }

  // The identity of every catalogue file on the device: a download or an unpacked archive
  // replaces a file by renaming a new one onto it, so its inode changes.
  std::map<std::string, ino_t> Inodes() const {
    std::map<std::string, ino_t> inodes;
    for (const auto& [name, entry] : server) {
      struct stat info {};
      if (stat((set.Persistent() / name).c_str(), &info) == 0) {
        inodes[name] = info.st_ino;
      }
    }
    return inodes;
  }
  static int WrittenSince(const std::map<std::string, ino_t>& before,
                          const std::map<std::string, ino_t>& now) {
    int written = 0;
    for (const auto& [name, inode] : now) {
      const auto old = before.find(name);
      written += old == before.end() || old->second != inode ? 1 : 0;
    }
    return written;
  }

  // Starts the shell and kills it once `threshold` of the `total` files it has to write are
  // written; checks that the kill came in the middle of the update and tore nothing.
  void KillAfter(int threshold, int total) {
    SCOPED_TRACE("kill after " + std::to_string(threshold) + " of " + std::to_string(total));
    const auto before = Inodes();
    auto lastLook = Clock::now();
    const ShellResult run = set.Start([&] {
      if (SecondsSince(lastLook) < 0.01) {
        return false;
      }
      lastLook = Clock::now();
      return WrittenSince(before, Inodes()) >= threshold;
    });
    ASSERT_TRUE(run.killed) << run.Describe();
    EXPECT_FALSE(run.markerSeen()) << run.Describe();
    const int written = WrittenSince(before, Inodes());
    EXPECT_GE(written, threshold);
    EXPECT_LT(written, total) << "the kill came after the update";
    ExpectNothingTorn();
  }

  // Every catalogue file on the device is a whole version the server served at some time; a
  // file the persistent manifest records is the one it records, or a newer whole copy whose
  // recorded version is below the server's, so that the next start fetches it again.
  void ExpectNothingTorn() {
    for (const auto& [name, entry] : server) {
      const fs::path file = set.Persistent() / name;
      if (fs::exists(file)) {
        EXPECT_TRUE(versions[name].contains(Md5OfFile(file))) << name << " is torn";
      }
    }
    for (const auto& [name, recorded] : ReadPersistentManifest(set.Persistent() / "version.xml")) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(server.contains(name));
      const std::string held = Md5OfFile(set.Persistent() / name);
      if (held != recorded.md5) {
        EXPECT_TRUE(versions[name].contains(held)) << "recorded, but torn or missing";
        EXPECT_LT(recorded.ver, server.at(name).ver) << "recorded as current, but not held";
      }
    }
  }

  // A start that runs to the launch; afterwards the device holds the server's set and the
  // persistent manifest records exactly that, and no temporary file is left.
  void ExpectCompletes() {
    const ShellResult run = set.Start();
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    ASSERT_TRUE(run.markerSeen()) << run.Describe();
    const auto recorded = ReadPersistentManifest(set.Persistent() / "version.xml");
    for (const auto& [name, entry] : server) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Md5OfFile(set.Persistent() / name), entry.md5);
      ASSERT_TRUE(recorded.contains(name));
      EXPECT_EQ(recorded.at(name).md5, entry.md5);
      EXPECT_EQ(recorded.at(name).ver, entry.ver);
    }
    std::vector<std::string> strays;
    for (const auto& found : fs::recursive_directory_iterator(set.Persistent())) {
      const std::string name = found.path().lexically_relative(set.Persistent()).string();
      if (found.is_regular_file() && !server.contains(name) && name != "version.xml" &&
          !name.starts_with("settings.db")) {
        strays.push_back(name);
      }
    }
    EXPECT_THAT(strays, ::testing::IsEmpty());
  }

  testing::TempDir dir;
  GameSet set;
  std::map<std::string, ServerEntry> server;
  std::map<std::string, std::set<std::string>> versions;  // every digest served per name
};

TEST_F(CrashSafetyTest, KilledUpdatesCompleteOnTheNextStart) {
  Generate(1, [](int) { return true; });
  const int total = Pack();
  ASSERT_GT(total, 300);
  // Each kill comes part way through what is left: a start writes again only what the last
  // one had not recorded.
  for (const double point : {0.15, 0.5, 0.8}) {
    const int left = NotRecorded();
    KillAfter(static_cast<int>(left * point), left);
  }
  ExpectCompletes();

  // A newer set that changes two files in three, over a device with a persistent manifest.
  Generate(2, [](int i) { return i % 3 != 0; });
  const int changed = Pack();
  ASSERT_GT(changed, 150);
  KillAfter(changed / 2, changed);
  ExpectCompletes();
}

// The shell kills itself right after the start-up's last download (a test hook): whatever it
// had fetched must be on record, so the next start fetches nothing but the manifest.
TEST_F(CrashSafetyTest, AKillRightAfterTheLastDownloadLosesNothing) {
  Generate(1, [](int) { return true; });
  ASSERT_GT(Pack(), 300);
  const ShellResult killed = set.Start({}, {"QORVALE_KILL_AFTER_LAST_DOWNLOAD=1"});
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.Describe();
  EXPECT_FALSE(killed.markerSeen()) << killed.Describe();
  ExpectNothingTorn();
  const std::size_t mark = set.server().Requests().size();
  ExpectCompletes();
  EXPECT_THAT(set.RequestedSince(mark), ::testing::ElementsAre("version.xml"));
}

// Killed while the slow files are half sent, the next start asks only for the rest of each,
// except where the server's copy changed its validator (a new modification time): that one
// comes whole. Every file still ends checked against its digest.
TEST_F(CrashSafetyTest, KilledDownloadsContinueWhereTheyStopped) {
  Generate(1, [](int) { return true; });
  ASSERT_GT(Pack(), 300);
  const auto partial = [&](int i) { return set.Persistent() / (Numbered("big", i) + ".download"); };
  const ShellResult run = set.Start([&] {
    std::error_code ec;
    for (int i = 0; i < kBigFiles; ++i) {
      if (fs::file_size(partial(i), ec) < 64 * 1024 || ec) return false;
    }
    return true;
  });
  ASSERT_TRUE(run.killed) << run.Describe();
  std::map<std::string, std::uintmax_t> kept;
  for (int i = 0; i < kBigFiles; ++i) {
    std::error_code ec;
    if (const std::uintmax_t size = fs::file_size(partial(i), ec); !ec) {
      kept[Numbered("big", i)] = size;  // one may have completed before the kill landed
    }
  }
  ASSERT_TRUE(kept.contains(Numbered("big", 0)));
  const std::string touched = Numbered("big", 0);
  const fs::path served = set.ServerSet() / touched;
  fs::last_write_time(served, fs::last_write_time(served) + std::chrono::seconds(5));
  // nginx may log the killed transfers after the next start began: requests count by when
  // they started.
  const double restart =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ExpectCompletes();
  int continued = 0;
  for (const NginxRequest& request : set.server().Requests()) {
    if (request.endTime - request.duration < restart - 0.001) continue;
    for (const auto& [name, bytes] : kept) {
      if (!request.uri.ends_with("/" + name)) continue;
      SCOPED_TRACE(name);
      const std::uintmax_t size = fs::file_size(served.parent_path() / fs::path(name).filename());
      EXPECT_EQ(request.bytes, name == touched ? size : size - bytes);
      continued += name == touched ? 0 : 1;
    }
  }
  EXPECT_EQ(continued, static_cast<int>(kept.size()) - 1);
}

}  // namespace
}  // namespace qorvale::e2e
