// `qorvale keygen`, `qorvale pack --sign-key` and `qorvale run` on a device that trusts the
// key, against nginx: the signed set installs, and a manifest changed on the server after
// signing is refused before any file is fetched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/E2eSupport.h"
#include "support/TempDir.h"

namespace qorvale::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

constexpr const char* kRules = R"(
[package]
ver = 1

[[files]]
match = ["pb", "lua", "res"]
zip = 1
type = "core"
builtin = false

[[files]]
match = "**"
builtin = false
)";

// The trusted_keys entry that `qorvale keygen` prints for the pair it writes at `out`.
std::string Keygen(const fs::path& out) {
  fs::create_directories(out.parent_path());
  const ToolRun run = RunTool({QORVALE_BINARY, "keygen", out.string()});
  const std::string prefix = "trusted_keys = [\"";
  const std::size_t at = run.output.find(prefix);
  if (run.exitCode != 0 || at == std::string::npos) {
    throw E2eError("qorvale keygen failed:\n" + run.output);
  }
  const std::size_t start = at + prefix.size();
  return run.output.substr(start, run.output.find('"', start) - start);
}

class SignedUpdateEndToEndTest : public ::testing::Test {
 protected:
  SignedUpdateEndToEndTest()
      : key(dir.path() / "keys" / "release"), set({QORVALE_BINARY, dir.path(), 30, {}}) {
    set.TrustKeys({Keygen(key)});
    set.SetMainScript(kQuittingMain);
    set.WriteSource("data/d1", "first file");
    set.WriteSource("data/d2", "second file");
    set.Pack(kRules, {"--sign-key", key.string()});
  }

  testing::TempDir dir;
  fs::path key;
  GameSet set;
};

TEST_F(SignedUpdateEndToEndTest, SignedSetInstallsAndLaunches) {
  const ShellResult run = set.Start();
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(run.markerSeen()) << run.Describe();
  EXPECT_THAT(run.output, Not(HasSubstr("[error]"))) << run.Describe();
  EXPECT_THAT(set.RequestedSince(0),
              UnorderedElementsAre("version.xml", "version.xml.sig", "pb.zip", "lua.zip", "res.zip",
                                   "data/d1", "data/d2"));
  EXPECT_EQ(ReadText(set.Persistent() / "data" / "d1"), "first file");
}

// One byte of whitespace added on the server: the only server fails with the reason, over
// and over, and nothing the manifest names is fetched.
TEST_F(SignedUpdateEndToEndTest, ManifestChangedAfterSigningIsRefused) {
  const fs::path manifest = set.ServerSet() / "version.xml";
  std::string text = ReadText(manifest);
  text.insert(text.find("<root") + 5, " ");
  WriteText(manifest, text);
  ShellOptions options;
  options.args = {"run", "--config", set.Config().string(), "--seconds", "3"};
  options.marker = kStartedMarker;
  const ShellResult run = RunShell(QORVALE_BINARY, options);
  EXPECT_EQ(run.exitCode, 3) << run.Describe();
  EXPECT_FALSE(run.markerSeen()) << run.Describe();
  EXPECT_THAT(run.output, HasSubstr("version.xml?t=")) << run.Describe();
  EXPECT_THAT(run.output, HasSubstr(" 失败 signature invalid")) << run.Describe();
  for (const std::string& path : set.RequestedSince(0)) {
    EXPECT_TRUE(path == "version.xml" || path == "version.xml.sig") << path;
  }
  EXPECT_FALSE(fs::exists(set.Persistent() / "data" / "d1"));
}

}  // namespace
}  // namespace qorvale::e2e
