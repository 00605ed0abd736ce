/*
 * Exercises the `bundle ls` and `bundle make` commands, mostly by calling `RunBundleList` and
 * `RunBundleMake` in-process and sometimes by running the real binary. The in-process calls write
 * to the fixture's string streams, which keep their text for the whole test, so a test that makes
 * several calls must allow for what earlier ones left there. Input files and bundles live in a
 * temporary folder owned by the fixture. Bundles made by the command are opened again with
 * `BundleArchive` to see what they really hold.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/BundleCommand.h"
#include "platform/assets/AssetTestSupport.h"
#include "platform/assets/BundleArchive.h"
#include "platform/assets/BundleWriter.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace qorvale::app {
namespace {

using platform::AssetType;
using qorvale::testing::Bytes;
using ::testing::HasSubstr;

// The exit code starts at -1, which no successful run returns.
struct CommandRun {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

class BundleCommandTest : public ::testing::Test {
 protected:
  // Returns the path as a string, ready to be joined into a `NAME=FILE` argument. The stream is a
  // temporary, so the file is flushed and closed before the path is handed out.
  std::string File(const std::string& name, const Bytes& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  std::string File(const std::string& name, const std::string& text) {
    return File(name, testing::ToBytes(text));
  }
  // The real command line, for the parts that belong to main(): subcommands and exit codes.
  // `arguments` are separated by spaces.
  static CommandRun Qorvale(const std::string& arguments) {
    std::vector<std::string> args{QORVALE_BINARY};
    // Splits at whitespace without any quoting, so a path that contains a space would arrive as
    // two arguments.
    std::istringstream words(arguments);
    for (std::string word; words >> word;) args.push_back(word);
    const testing::ChildRun run = testing::RunChild(args);
    // Errors are appended after the standard output, whatever order the child wrote them in.
    return {run.exitCode, run.out + run.err};
  }

  testing::TempDir dir;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(BundleCommandTest, ListPrintsNameTypeAndSizeOfEachAsset) {
  platform::BundleWriter writer;
  writer.Add("lua/main.lua", AssetType::Text, "print('hi')");
  writer.Add("common", AssetType::SpriteAtlas, "{}");
  const auto path = dir / "ui_common";
  writer.FinishToFile(path);
  EXPECT_EQ(RunBundleList(path, out, err), 0);
  // Assets come in the order they were added, not sorted. Names are padded to the longest one,
  // here the 12 characters of `lua/main.lua`, and sizes are right-aligned: 11 bytes for
  // `print('hi')`, 2 for `{}`.
  EXPECT_EQ(out.str(),
            "lua/main.lua  text               11\n"
            "common        atlas               2\n");
  EXPECT_EQ(err.str(), "");

  const CommandRun run = Qorvale("bundle ls " + path.string());
  EXPECT_EQ(run.exitCode, 0);
  // `output` holds both streams, so equality also shows that the binary wrote no error.
  EXPECT_EQ(run.output, out.str());
}

TEST_F(BundleCommandTest, BadBundlesAndBadCommandLinesExitNonZero) {
  const std::string bad = File("bad", std::string(100, 'x'));
  EXPECT_EQ(RunBundleList(bad, out, err), 1);
  // The whole message is compared, so it must name the command, the file and the reason, and
  // nothing more.
  EXPECT_EQ(err.str(), "qorvale bundle ls: " + bad + ": not a bundle (bad magic)\n");
  EXPECT_EQ(out.str(), "");

  // A file that cannot be read is a failure of the work and exits with 1; the malformed command
  // lines below exit with 2.
  const CommandRun missing = Qorvale("bundle ls " + (dir / "missing").string());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.output, HasSubstr("No such file or directory"));
  EXPECT_EQ(Qorvale("bundle ls").exitCode, 2);
  EXPECT_EQ(Qorvale("bundle").exitCode, 2);
  EXPECT_EQ(Qorvale("bundle make " + (dir / "out").string()).exitCode, 2);  // no --asset
  EXPECT_EQ(Qorvale("bundle make " + (dir / "out").string() + " --asset novalue").exitCode, 2);
}

TEST_F(BundleCommandTest, MakeBuildsABundleTypedByExtension) {
  const auto bundle = dir / "ui_login";
  // The type follows the extension of the file, not of the asset name: `hit` becomes an audio clip
  // because of `hit.WAV`, in capitals, and `icons` an atlas because of `icons.atlas`. The atlas
  // refers to its texture by asset name, `icons.png`.
  const std::vector<std::string> assets = {
      "icons.png=" + File("icons.png", testing::EncodeImage(4, 4)),
      "icons=" +
          File("icons.atlas",
               R"({"texture": "icons.png", "sprites": [{"name": "a", "rect": [0, 0, 2, 2]}]})"),
      "LoginPanel.tpl=" + File("panel.tpl", R"({"name": "LoginPanel"})"),
      "login.scene=" + File("login.scene", R"({"objects": []})"),
      "hit=" + File("hit.WAV", testing::Wav({})),
      "config/data.lua.bytes=" + File("data.lua", "return {}"),
  };
  ASSERT_EQ(RunBundleMake(bundle, assets, err), 0) << err.str();
  const auto archive = platform::BundleArchive::OpenFile(bundle);
  std::vector<std::pair<std::string, AssetType>> entries;
  for (const auto& entry : archive->entries()) entries.emplace_back(entry.name, entry.type);
  // Compares a sequence, so the order of the arguments must be kept as well.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, AssetType>>{
                         {"icons.png", AssetType::Texture},
                         {"icons", AssetType::SpriteAtlas},
                         {"LoginPanel.tpl", AssetType::Template},
                         {"login.scene", AssetType::Scene},
                         {"hit", AssetType::AudioClip},
                         {"config/data.lua.bytes", AssetType::Text}}));
  // Repeated `--asset` options must add up; if the last one replaced the others, the bundle would
  // have one entry instead of two.
  EXPECT_EQ(Qorvale("bundle make " + (dir / "again").string() +
                    " --asset a.txt=" + File("a.txt", "a") + " --asset b.txt=" + File("b.txt", "b"))
                .exitCode,
            0);
  EXPECT_EQ(platform::BundleArchive::OpenFile(dir / "again")->entries().size(), 2u);
}

TEST_F(BundleCommandTest, MakeRefusesInvalidInputsAndWritesNothing) {
  const auto bundle = dir / "out";
  struct Case {
    std::vector<std::string> assets;
    int exitCode;
    std::string message;
  };
  // Arguments without a name or a file are usage errors and give 2, while files or names that
  // cannot be bundled give 1. The `bomb.png` case declares a single pixel but carries far more
  // image data than that needs. In the last case both files are fine and just the shared name is
  // refused.
  const std::vector<Case> cases = {
      {{"=x"}, 2, "--asset wants NAME=FILE, not '=x'"},
      {{"a="}, 2, "--asset wants NAME=FILE"},
      {{"a=" + (dir / "missing").string()}, 1, "missing: No such file or directory"},
      {{"a.png=" + File("a.png", "not png")},
       1,
       "texture 'a.png' (" + (dir / "a.png").string() + "): not a PNG"},
      {{"bomb.png=" + File("bomb.png", testing::RawPng(1, 1, testing::ZerosZlib(1024)))},
       1,
       "texture 'bomb.png' (" + (dir / "bomb.png").string() +
           "): damaged image: it holds more image data than its 1×1 pixels need"},
      {{"atlas=" + File("x.atlas", R"({"texture": "none.png", "sprites": []})")},
       1,
       "atlas 'atlas'"},
      {{"x.tpl=" + File("x.tpl", R"({"nme": "x"})")}, 1, "template 'x.tpl'"},
      {{"../up=" + File("up.txt", "x")}, 1, "climbs out of the bundle"},
      {{"same=" + File("s1.txt", "1"), "same=" + File("s2.txt", "2")}, 1, "added twice"},
  };
  for (const auto& c : cases) {
    // The stream is shared by all cases. Without this reset, `StartsWith` would look at the first
    // case's message every time.
    err.str("");
    EXPECT_EQ(RunBundleMake(bundle, c.assets, err), c.exitCode) << c.message;
    EXPECT_THAT(err.str(), HasSubstr(c.message));
    EXPECT_THAT(err.str(), ::testing::StartsWith("qorvale bundle make: "));
    // Every case aims at the same path, so a bundle left behind by one would also fail those after
    // it.
    EXPECT_FALSE(std::filesystem::exists(bundle)) << c.message;
  }
}

}  // namespace
}  // namespace qorvale::app
