#include "platform/config/ConfigKeys.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace qorvale::platform {

namespace {

constexpr std::size_t kCommentColumn = 25;
constexpr std::size_t kWidth = 100;
// Code longer than this leaves too little room beside it for the comment.
constexpr std::size_t kLongCode = 40;

// Words of `text` in lines of at most `width` characters (a longer word stands alone).
std::vector<std::string> Wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines(1);
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    std::string& line = lines.back();
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(word);
    } else {
      line += (line.empty() ? "" : " ") + word;
    }
  }
  return lines;
}

// `code` followed by `meaning` as a comment from the comment column on, continued on lines
// of their own below it; a long line has its comment on the lines above instead.
void Commented(std::ostringstream& out, const std::string& code, std::string_view meaning) {
  if (!meaning.empty() && code.size() + 1 > kLongCode) {
    for (const std::string& line : Wrap(meaning, kWidth - 2)) {
      out << "# " << line << '\n';
    }
    out << code << '\n';
    return;
  }
  out << code;
  if (meaning.empty()) {
    out << '\n';
    return;
  }
  const std::size_t column = std::max(kCommentColumn, code.size() + 1);
  const std::vector<std::string> lines = Wrap(meaning, kWidth - column - 4);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t at = i == 0 ? code.size() : 0;
    out << std::string(column - at, ' ') << (i == 0 ? "# " : "#   ") << lines[i] << '\n';
  }
}

std::string Escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    escaped += c == '|' ? "\\|" : std::string(1, c);
  }
  return escaped;
}

}  // namespace

std::string FormatConfigKeysToml(std::span<const ConfigSectionKeys> sections) {
  std::ostringstream out;
  for (const ConfigSectionKeys& section : sections) {
    if (&section != sections.data()) {
      out << '\n';
    }
    Commented(out, "[" + std::string(section.name) + "]", section.meaning);
    for (const ConfigKey& key : section.keys) {
      Commented(out, std::string(key.name) + " = " + std::string(key.value), key.meaning);
    }
  }
  return out.str();
}

std::string FormatConfigKeysMarkdown(std::span<const ConfigSectionKeys> sections) {
  std::ostringstream out;
  for (const ConfigSectionKeys& section : sections) {
    out << "### [" << section.name << "]\n\n";
    if (!section.meaning.empty()) {
      out << section.meaning << "\n\n";
    }
    out << "| Key | Value | Meaning |\n|---|---|---|\n";
    for (const ConfigKey& key : section.keys) {
      out << "| `" << key.name << "` | `" << Escaped(key.value) << "` | " << Escaped(key.meaning)
          << " |\n";
    }
    out << '\n';
  }
  return out.str();
}

}  // namespace qorvale::platform
