#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "InterruptedRun.h"
#include "app/DemoCommand.h"
#include "app/RunCommand.h"
#include "support/TempDir.h"

namespace qorvale::app {
namespace {

using ::testing::HasSubstr;

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample game's first start through the whole hot update, from the demo's own server.
TEST(DemoCommandTest, TheSampleGameUpdatesAndStartsFromItsBundles) {
  testing::TempDir dir;
  DemoOptions options;
  options.content = QORVALE_CONTENT_DIR;
  options.work = dir.path() / "demo";
  options.seconds = 7;  // the logo phase takes 4.5 s
  options.fresh = true;
  ::testing::internal::CaptureStderr();
  const int code = RunDemo(options);
  const std::string output = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(code, kExitOk) << output;
  EXPECT_THAT(output, HasSubstr("sample bundles: LoginPanel shown"));
  const auto data = options.work / "data";
  EXPECT_THAT(ReadFile(data / "notice.txt"), HasSubstr("downloaded by the hot update"));
  const std::string manifest = ReadFile(data / "version.xml");
  // Unpacked before the launch or downloaded; the deferred archives that Main reads first are
  // unpacked on that read, which records nothing.
  for (const char* name : {"lua", "pb", "res", "atlas_common", "image_icon", "notice.txt"}) {
    EXPECT_THAT(manifest, HasSubstr(std::string("name=\"") + name + "\"")) << name;
  }
}

// The update server's threads run beside the shell; an interrupt must still reach the
// shell's loop and end the run in order, not kill the process through one of them.
TEST(DemoCommandTest, InterruptEndsTheRunInOrder) {
  testing::TempDir dir;
  const auto run =
      testing::InterruptOnceShown({"demo", "--content", QORVALE_CONTENT_DIR, "--work",
                                   (dir.path() / "demo").string(), "--seconds", "60", "--fresh"},
                                  "sample bundles:");
  ASSERT_TRUE(run.markerSeen) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), kExitInterrupted);
  EXPECT_THAT(run.output, HasSubstr("lua state dispose"));
}

TEST(DemoCommandTest, AMissingSampleIsAUsageError) {
  testing::TempDir dir;
  DemoOptions options;
  options.content = dir.path() / "nothing here";
  options.work = dir.path() / "demo";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunDemo(options), kExitUsage);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("qorvale demo: "));
}

}  // namespace
}  // namespace qorvale::app
