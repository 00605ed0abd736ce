#include "update/ShellFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace qorvale::update {

namespace {

// In lower case. The top folder of the persistent data folder only.
constexpr std::array<std::string_view, 5> kOwnFiles = {"settings.db", "log.html", "version.xml",
                                                       "screenshot.png", "hotdownload"};
// Beside any file being written, in any folder.
constexpr std::array<std::string_view, 2> kTemporarySuffixes = {".download", ".tmp"};
constexpr std::string_view kDecoderMark = ".part-";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool NamedAfterOwnFile(std::string_view top) {
  return std::any_of(kOwnFiles.begin(), kOwnFiles.end(), [top](std::string_view own) {
    return top.starts_with(own) &&
           (top.size() == own.size() || top[own.size()] == '.' || top[own.size()] == '-');
  });
}

bool IsTemporaryName(std::string_view part) {
  return part.find(kDecoderMark) != std::string_view::npos ||
         std::any_of(kTemporarySuffixes.begin(), kTemporarySuffixes.end(),
                     [part](std::string_view suffix) { return part.ends_with(suffix); });
}

}  // namespace

bool NamesShellFile(std::string_view name) {
  const std::string lower = Lower(name);
  std::string_view rest = lower;
  if (NamedAfterOwnFile(rest.substr(0, rest.find('/')))) {
    return true;
  }
  while (true) {
    const std::size_t slash = rest.find('/');
    if (IsTemporaryName(rest.substr(0, slash))) {
      return true;
    }
    if (slash == std::string_view::npos) {
      return false;
    }
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace qorvale::update
