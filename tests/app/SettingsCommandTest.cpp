#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/ShellSettings.h"
#include "platform/config/ConfigKeys.h"
#include "support/ChildProcess.h"

namespace qorvale::app {
namespace {

using ::testing::HasSubstr;

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reference is a configuration file that the shell takes as it is, with every key.
TEST(SettingsCommandTest, TheReferenceIsAValidConfigurationNamingEveryKey) {
  const auto keys = core::ConfigurationKeys();
  const std::string reference = platform::FormatConfigKeysToml(keys);
  EXPECT_NO_THROW(core::BuildConfiguration::Parse(reference, "/base", "reference"));
  std::set<std::string> sections;
  for (const auto& section : keys) {
    EXPECT_TRUE(sections.insert(std::string(section.name)).second) << section.name;
    for (const auto& key : section.keys) {
      EXPECT_THAT(reference, HasSubstr("\n" + std::string(key.name) + " = ")) << key.name;
    }
  }
  for (std::size_t start = 0, end; start < reference.size(); start = end + 1) {
    end = reference.find('\n', start);
    EXPECT_LE(end - start, 100u) << reference.substr(start, end - start);
  }
  const testing::ChildRun run = testing::RunChild({QORVALE_BINARY, "settings"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, reference);
  const testing::ChildRun markdown =
      testing::RunChild({QORVALE_BINARY, "settings", "--format", "markdown"});
  EXPECT_THAT(markdown.out, HasSubstr("### [run]\n"));
  EXPECT_THAT(markdown.out, HasSubstr("| `dev` | `false` | development: "));
}

// The configuration page's block is the reference itself, so the two cannot drift.
TEST(SettingsCommandTest, TheConfigurationPageShowsTheReference) {
  const std::string page = ReadFile(QORVALE_SOURCE_DIR "/docs/configuration.md");
  const std::string reference = platform::FormatConfigKeysToml(core::ConfigurationKeys());
  EXPECT_NE(page.find("```toml\n" + reference + "```\n"), std::string::npos)
      << "regenerate the block in docs/configuration.md with `qorvale settings`";
}

}  // namespace
}  // namespace qorvale::app
