// The README and the pages of docs/ against the build: each command's page shows that
// command's --help as it is, and every link names a file and heading that exist.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/ChildProcess.h"

namespace qorvale::app {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = QORVALE_SOURCE_DIR;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `qorvale COMMAND... --help` of this build.
testing::ChildRun Help(const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {QORVALE_BINARY};
  arguments.insert(arguments.end(), command.begin(), command.end());
  arguments.push_back("--help");
  return testing::RunChild(arguments);
}

// "sdk send" for {"sdk", "send"}.
std::string Name(const std::vector<std::string>& command) {
  std::string name = command.front();
  for (std::size_t i = 1; i < command.size(); ++i) name += " " + command[i];
  return name;
}

struct CommandPage {
  const char* page;
  std::vector<std::string> command;
};

// The help texts carry the options and the exit codes, so a page that shows them verbatim
// cannot drift from the command.
TEST(ReferencePagesTest, EachCommandPageShowsItsHelp) {
  const std::vector<CommandPage> pages = {
      {"run.md", {"run"}},
      {"demo.md", {"demo"}},
      {"new.md", {"new"}},
      {"pack.md", {"pack"}},
      {"keygen.md", {"keygen"}},
      {"api.md", {"api"}},
      {"settings.md", {"settings"}},
      {"bundle.md", {"bundle", "ls"}},
      {"bundle.md", {"bundle", "make"}},
      {"lzma.md", {"lzma", "compress"}},
      {"lzma.md", {"lzma", "decompress"}},
      {"gameserver.md", {"gameserver"}},
      {"sdk.md", {"sdk", "send"}},
  };
  for (const CommandPage& page : pages) {
    const testing::ChildRun help = Help(page.command);
    ASSERT_EQ(help.exitCode, 0) << help.err;
    const std::string text = ReadFile(kSource / "docs" / page.page);
    EXPECT_NE(text.find("```\n" + help.out + "```\n"), std::string::npos)
        << "docs/" << page.page << " does not show the current `qorvale " << Name(page.command)
        << " --help`";
  }
}

// The exit codes at the end of a command's --help, as one line: "0 done, 1 ..., 2 ...".
std::string ExitCodesLine(const std::string& help) {
  const std::size_t start = help.find("Exit codes:");
  if (start == std::string::npos) return {};
  std::string codes = help.substr(start + std::string("Exit codes:").size());
  codes = std::regex_replace(codes, std::regex(R"(\s*\n\s*(\d+)\s+)"), ", $1 ");
  codes = std::regex_replace(codes, std::regex(R"(\s+)"), " ");
  codes = std::regex_replace(codes, std::regex(R"(^[\s,]+|[\s.]+$)"), "");
  return codes;
}

// The README's exit-code table repeats the footers of the commands that have one.
TEST(ReferencePagesTest, TheReadmeExitCodesAreTheHelpFooters) {
  const std::vector<CommandPage> commands = {
      {"run.md", {"run"}},       {"demo.md", {"demo"}}, {"new.md", {"new"}},
      {"keygen.md", {"keygen"}}, {"api.md", {"api"}},   {"sdk.md", {"sdk", "send"}},
  };
  const std::string readme = ReadFile(kSource / "README.md");
  for (const CommandPage& command : commands) {
    const std::string codes = ExitCodesLine(Help(command.command).out);
    ASSERT_FALSE(codes.empty()) << command.page << ": its --help names no exit codes";
    const std::string row =
        "| [`" + Name(command.command) + "`](docs/" + command.page + ") | " + codes + " |\n";
    EXPECT_NE(readme.find(row), std::string::npos) << "the README lacks the row\n" << row;
  }
}

// The anchor a heading gets on the usual Markdown hosts: lower case, spaces as '-', other
// punctuation dropped.
std::string Anchor(const std::string& heading) {
  std::string anchor;
  for (const unsigned char c : heading) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(c));
    } else if (c == ' ') {
      anchor += '-';
    }
  }
  return anchor;
}

std::set<std::string> Anchors(const std::string& text) {
  std::set<std::string> anchors;
  static const std::regex heading(R"(#+ (.+))");
  bool inBlock = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("```")) inBlock = !inBlock;
    std::smatch match;
    if (!inBlock && std::regex_match(line, match, heading)) anchors.insert(Anchor(match[1]));
  }
  return anchors;
}

std::vector<fs::path> Pages() {
  std::vector<fs::path> pages = {kSource / "README.md"};
  for (const auto& entry : fs::directory_iterator(kSource / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  return pages;
}

TEST(ReferencePagesTest, EveryLinkNamesAFileAndHeadingThatExist) {
  static const std::regex link(R"(\]\(([^)#\s]*)(?:#([^)\s]*))?\))");
  const std::vector<fs::path> pages = Pages();
  ASSERT_GT(pages.size(), 1u) << "no pages in docs/";
  for (const fs::path& page : pages) {
    const std::string text = ReadFile(page);
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1];
      const std::string anchor = (*it)[2];
      if (target.starts_with("http://") || target.starts_with("https://")) continue;
      const fs::path file = target.empty() ? page : page.parent_path() / target;
      ASSERT_TRUE(fs::exists(file)) << page.filename() << " links to a missing " << target;
      if (!anchor.empty()) {
        EXPECT_TRUE(Anchors(ReadFile(file)).contains(anchor))
            << page.filename() << " links to " << target << "#" << anchor
            << ", a heading that does not exist";
      }
    }
  }
}

}  // namespace
}  // namespace qorvale::app
