// Whole runs of `qorvale run` against a set made by `qorvale pack` and served by nginx: a fresh
// device, a second start, and a newer server set, with the requests counted in nginx's log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "e2e/E2eSupport.h"
#include "support/TempDir.h"

namespace qorvale::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Core bundles and downloaded archives of orders 1 to 3, plain files built in and downloaded,
// an archive built in and unpacked before the launch, pack 1 (always in use) and pack 3 (not
// activated, so never fetched).
constexpr const char* kRules = R"(
[package]
ver = 1

[[files]]
match = ["pb", "lua", "res"]
zip = 1
type = "core"
builtin = false

[[files]]
match = "builtin/*.txt"
type = "res"

[[files]]
match = "builtin/core.bin"
zip = 1

[[files]]
match = "ui/*"
zip = 2
type = "ui"
builtin = false

[[files]]
match = "maps/*"
zip = 3
pack = 1

[[files]]
match = "extra/*"
pack = 1

[[files]]
match = "late/*"
pack = 3

[[files]]
match = "**"
builtin = false
)";

// Built in as they are: used from the built-in folder, never copied or fetched.
const std::set<std::string> kBuiltinPlain = {"builtin/a.txt", "builtin/b.txt"};

// Content that differs by name and generation, some of it compressible.
std::string Content(const std::string& name, int generation, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += name + " generation " + std::to_string(generation) + " line " + std::to_string(i) +
            (i % 7 == 0 ? std::string(1, static_cast<char>(i * 31)) : "") + "\n";
  }
  text.resize(size);
  return text;
}

class HotUpdateEndToEndTest : public ::testing::Test {
 protected:
  HotUpdateEndToEndTest() : set({QORVALE_BINARY, dir.path(), 30, {}}) {
    set.SetMainScript(kQuittingMain);
    for (const char* name : {"builtin/a.txt", "builtin/b.txt", "data/d1", "data/d2", "data/d3",
                             "extra/e1", "extra/e2", "late/l1"}) {
      set.WriteSource(name, Content(name, 1, 3000));
    }
    for (const char* name : {"builtin/core.bin", "ui/login", "ui/bag", "maps/m1"}) {
      set.WriteSource(name, Content(name, 1, 40000));
    }
    set.Pack(kRules);
  }

  // A start that must download, unpack and launch; returns what it asked the server for.
  std::vector<std::string> StartAndLaunch() {
    const std::size_t mark = set.server().Requests().size();
    const ShellResult run = set.Start();
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_TRUE(run.markerSeen()) << run.Describe();
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("[error]"))) << run.Describe();
    lastOutput = run.output;
    return set.RequestedSince(mark);
  }

  // Every file of the packs in use is in place with the server's digest (unpacked archives
  // included) and recorded so in the persistent manifest; built-in plain files and pack 3
  // are neither copied nor recorded.
  void ExpectInstalled() {
    const auto server = ReadServerManifest(set.ServerSet() / "version.xml");
    const auto recorded = ReadPersistentManifest(set.Persistent() / "version.xml");
    for (const auto& [name, entry] : server) {
      SCOPED_TRACE(name);
      const fs::path file = set.Persistent() / name;
      if (entry.pack > 1 || kBuiltinPlain.contains(name)) {
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(recorded.contains(name));
        continue;
      }
      EXPECT_EQ(Md5OfFile(file), entry.md5);
      ASSERT_TRUE(recorded.contains(name));
      EXPECT_EQ(recorded.at(name).md5, entry.md5);
      EXPECT_EQ(recorded.at(name).ver, entry.ver);
      EXPECT_EQ(recorded.at(name).zipDone, entry.zip != 0);
    }
  }

  testing::TempDir dir;
  GameSet set;
  std::string lastOutput;
};

TEST_F(HotUpdateEndToEndTest, FreshDeviceDownloadsUnpacksAndLaunchesMain) {
  EXPECT_THAT(StartAndLaunch(),
              UnorderedElementsAreArray({"version.xml", "pb.zip", "lua.zip", "res.zip",
                                         "ui/login.zip", "ui/bag.zip", "maps/m1.zip", "data/d1",
                                         "data/d2", "data/d3", "extra/e1", "extra/e2"}));
  ExpectInstalled();
  EXPECT_THAT(lastOutput, ::testing::ContainsRegex(
                              "update: fetched 11 files, [0-9.]+ KiB \\(from 127.0.0.1:[0-9]+ "
                              "11\\); unpacked 6 archives \\([0-9.]+ s of work\\); the game "
                              "started after [0-9.]+ s\n"));
}

TEST_F(HotUpdateEndToEndTest, SecondStartDownloadsNothing) {
  StartAndLaunch();
  EXPECT_THAT(StartAndLaunch(), UnorderedElementsAreArray({"version.xml"}));
  ExpectInstalled();
  EXPECT_THAT(lastOutput, HasSubstr("update: fetched nothing; unpacked nothing; the game started"))
      << "a repeated start says it found everything in place";
}

TEST_F(HotUpdateEndToEndTest, NewerSetDownloadsOnlyWhatChanged) {
  StartAndLaunch();
  set.WriteSource("data/d1", Content("data/d1", 2, 3000));
  set.WriteSource("extra/e2", Content("extra/e2", 2, 5000));
  set.WriteSource("ui/bag", Content("ui/bag", 2, 40000));
  set.WriteSource("data/d4", Content("data/d4", 1, 100));
  set.Pack(kRules);
  const auto server = ReadServerManifest(set.ServerSet() / "version.xml");
  EXPECT_EQ(server.at("data/d1").ver, 2);
  EXPECT_EQ(server.at("data/d2").ver, 1);

  EXPECT_THAT(StartAndLaunch(), UnorderedElementsAreArray({"version.xml", "data/d1", "extra/e2",
                                                           "ui/bag.zip", "data/d4"}));
  ExpectInstalled();
}

// The scripts ship built in, as an archive unpacked before the launch; each package brings
// its own generation of them.
constexpr const char* kBuiltinScriptsRules = R"(
[[files]]
match = "lua"
zip = 1
type = "core"

[[files]]
match = "**"
zip = 1
type = "core"
builtin = false
)";

class PackageUpgradeEndToEndTest : public ::testing::Test {
 protected:
  PackageUpgradeEndToEndTest() : set({QORVALE_BINARY, dir.path(), 30, {}}) {}

  // Packs the package of this version, whose scripts print their generation; they run from
  // the lua bundle, so the loose built-in copy is dropped.
  void PackPackage(int version) {
    set.SetMainScript("Helper.Log(\"e2e: scripts generation " + std::to_string(version) + "\")\n" +
                      kQuittingMain);
    fs::remove(set.Builtin() / "Lua" / "Main.lua");
    set.Pack("[package]\nver = " + std::to_string(version) + "\n" + kBuiltinScriptsRules);
  }

  ShellResult StartAndLaunch() {
    ShellResult run = set.Start();
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_TRUE(run.markerSeen()) << run.Describe();
    return run;
  }

  testing::TempDir dir;
  GameSet set;
};

TEST_F(PackageUpgradeEndToEndTest, TheUpgradedPackagesBuiltinArchiveIsUnpackedAgain) {
  PackPackage(1);
  EXPECT_THAT(StartAndLaunch().output, HasSubstr("e2e: scripts generation 1"));

  PackPackage(2);
  const auto server = ReadServerManifest(set.ServerSet() / "version.xml");
  ASSERT_EQ(server.at("lua").ver, 2);
  const std::size_t mark = set.server().Requests().size();
  const ShellResult upgraded = StartAndLaunch();
  EXPECT_THAT(upgraded.output, HasSubstr("e2e: scripts generation 2"));
  EXPECT_THAT(upgraded.output, ::testing::Not(HasSubstr("e2e: scripts generation 1")));
  EXPECT_THAT(set.RequestedSince(mark), UnorderedElementsAreArray({"version.xml"}))
      << "the new scripts come from the package, not the server";
  const auto recorded = ReadPersistentManifest(set.Persistent() / "version.xml");
  EXPECT_EQ(recorded.at("lua").ver, 2);
  EXPECT_TRUE(recorded.at("lua").zipDone);
  EXPECT_EQ(Md5OfFile(set.Persistent() / "lua"), server.at("lua").md5);
}

}  // namespace
}  // namespace qorvale::e2e
