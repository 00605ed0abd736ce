// What a plain `qorvale run` (no --log-file) shows on stderr when the hot update goes wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/E2eSupport.h"
#include "support/TempDir.h"

namespace qorvale::e2e {
namespace {

using ::testing::HasSubstr;

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The scripts bundle is gone from the server and the device has no copy of Main: the launch
// fails, and the download's own failure line says why, once.
TEST(RunOutputEndToEndTest, AFailedDownloadShowsItsReasonOnceOnAPlainRun) {
  testing::TempDir dir;
  GameSet set({QORVALE_BINARY, dir.path(), 30, {}});
  set.SetMainScript(kQuittingMain);
  set.Pack(kCoreArchiveRules);
  fs::remove(set.ServerSet() / "lua.zip");
  fs::remove(set.Builtin() / "Lua" / "Main.lua");

  const ShellResult run = set.Start();
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_THAT(run.output, HasSubstr("cannot find script 'Main'")) << run.Describe();
  EXPECT_EQ(Occurrences(run.output, "[error] 获取 lua ("), 1u) << run.Describe();
  EXPECT_THAT(run.output, HasSubstr("失败 error = 404")) << run.Describe();
}

}  // namespace
}  // namespace qorvale::e2e
