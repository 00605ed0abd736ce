// A game made by `qorvale new`, packed, served by nginx and run, with the commands its README
// gives, in the game's folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/E2eSupport.h"
#include "support/TempDir.h"

namespace qorvale::e2e {
namespace {

using ::testing::HasSubstr;

// `command` run by the shell in `folder`; the qorvale of this build stands for `qorvale`.
ToolRun InFolder(const fs::path& folder, const std::string& command) {
  return RunTool({"/bin/sh", "-c",
                  "cd '" + folder.string() + "' && qorvale() { '" + QORVALE_BINARY +
                      "' \"$@\"; } && " + command});
}

TEST(NewGameEndToEndTest, ANewGamePacksServesAndUpdatesAsItsReadmeSays) {
  testing::TempDir dir;
  NginxServer nginx(dir.path() / "www", dir.path());
  const fs::path game = dir.path() / "mygame";
  const std::string host = "127.0.0.1:" + std::to_string(nginx.port());

  const ToolRun made = RunTool({QORVALE_BINARY, "new", game.string(), "--server", host});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_THAT(made.output, HasSubstr("wrote " + (game / "bundles/lua/Main.lua").string()));
  const std::string readme = ReadText(game / "README.md");
  const std::string pack =
      "qorvale pack --rules pack.toml --server www/vindle/android/Marrowfen_zuzar/ceshi/ "
      "--config qorvale.toml";
  ASSERT_THAT(readme, HasSubstr(pack));
  ASSERT_THAT(readme, HasSubstr("qorvale run --config qorvale.toml"));
  // nginx serves the README's www/ (it was running before the folder existed).
  fs::create_directory_symlink(nginx.root(), game / "www");

  const ToolRun packed = InFolder(game, pack);
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  const std::string run = "qorvale run --config qorvale.toml --frames 60";
  const ToolRun first = InFolder(game, run);
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_THAT(first.output, HasSubstr("the game started"));
  EXPECT_THAT(first.output, HasSubstr("development run: scripts from "));

  // An update published on the server alone is fetched by the next start, and only that.
  const std::string update =
      "qorvale pack --rules pack.toml --server www/vindle/android/Marrowfen_zuzar/ceshi/\n";
  ASSERT_THAT(readme, HasSubstr(update));
  fs::create_directories(game / "bundles/res/Config");
  std::ofstream(game / "bundles/res/Config/Data.lua") << "return { level = 2 }\n";
  std::ofstream(game / "bundles/lua/Main.lua", std::ios::app) << "-- level 2\n";
  const ToolRun repacked = InFolder(game, update);
  ASSERT_EQ(repacked.exitCode, 0) << repacked.output;
  EXPECT_THAT(repacked.output, HasSubstr("changed  lua (ver 1 -> 2)"));
  const ToolRun second = InFolder(game, run);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_THAT(second.output, HasSubstr("update: fetched 2 files"));
  const auto requested = nginx.Requests();
  ASSERT_GE(requested.size(), 2u);
  EXPECT_THAT((std::vector{requested.rbegin()[0].uri, requested.rbegin()[1].uri}),
              ::testing::UnorderedElementsAre("/vindle/android/Marrowfen_zuzar/ceshi/lua.zip",
                                              "/vindle/android/Marrowfen_zuzar/ceshi/res.zip"))
      << "the changed bundles are the last requests";

  const ToolRun again = RunTool({QORVALE_BINARY, "new", game.string()});
  EXPECT_EQ(again.exitCode, 1) << again.output;
  EXPECT_THAT(again.output, HasSubstr("is not an empty folder; nothing was written"));
  const ToolRun badHost =
      RunTool({QORVALE_BINARY, "new", (dir.path() / "other").string(), "--server", "a/b:1"});
  EXPECT_EQ(badHost.exitCode, 2) << badHost.output;
  EXPECT_FALSE(fs::exists(dir.path() / "other"));
}

}  // namespace
}  // namespace qorvale::e2e
