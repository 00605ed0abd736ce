/*
 * Tests StoredSettings, which keeps integers, floats and strings under names in a file. Values
 * must come back by type, survive the sudden death of the process that wrote them, and give a
 * StorageError when the file cannot be opened.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/storage/StoredSettings.h"
#include "support/TempDir.h"

namespace qorvale::platform {
namespace {

TEST(StoredSettingsTest, ValuesRoundTripByTypeAndMissingGivesDefault) {
  testing::TempDir dir;
  StoredSettings settings(dir / "s.db");
  EXPECT_EQ(settings.GetInt("n", 7), 7);
  EXPECT_EQ(settings.GetString("s", "d"), "d");
  EXPECT_FALSE(settings.HasKey("n"));
  settings.SetInt("n", -5);
  settings.SetFloat("f", 2.5f);
  // The length is given because the text holds a null byte; without it the string would end after
  // "a".
  settings.SetString("s", std::string("a\0b", 3));
  EXPECT_EQ(settings.GetInt("n"), -5);
  EXPECT_FLOAT_EQ(settings.GetFloat("f"), 2.5f);
  EXPECT_EQ(settings.GetString("s"), std::string("a\0b", 3));
  // A key holds one type; reading another type gives the default.
  EXPECT_EQ(settings.GetString("n", "none"), "none");
  EXPECT_EQ(settings.GetInt("f", 1), 1);
  // A write replaces the type along with the value: "n" held -5, and reading it as an integer now
  // gives the default 3.
  settings.SetString("n", "now text");
  EXPECT_EQ(settings.GetInt("n", 3), 3);
  settings.DeleteKey("n");
  EXPECT_FALSE(settings.HasKey("n"));
  settings.DeleteAll();
  EXPECT_FALSE(settings.HasKey("s"));
}

TEST(StoredSettingsTest, ValueWrittenBeforeACrashIsThereAfterIt) {
  testing::TempDir dir;
  const auto file = dir / "s.db";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGKILL ends the child with the settings still open. No destructor runs, so what the parent
    // finds must have been stored by the setters themselves.
    StoredSettings settings(file);
    settings.SetString("FirstGameTime", "638000000000000000");
    settings.SetInt("Step", 3);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Shows that the child died from the signal and did not leave through the exit call after it.
  ASSERT_TRUE(WIFSIGNALED(status));
  StoredSettings reopened(file);
  EXPECT_EQ(reopened.GetString("FirstGameTime"), "638000000000000000");
  EXPECT_EQ(reopened.GetInt("Step"), 3);
}

TEST(StoredSettingsTest, UnopenableFileIsAClearError) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "taken.db");
  EXPECT_THROW(StoredSettings(dir / "taken.db"), StorageError);
}

}  // namespace
}  // namespace qorvale::platform
