#include "update/ShellFiles.h"

#include <algorithm>
#include <array>

namespace qorvale::update {

namespace {

// In lower case. The top folder of the persistent data folder only.
constexpr std::array<std::string_view, 5> kOwnFiles = {"settings.db", "log.html", "version.xml",
                                                       "screenshot.png", "hotdownload"};
// Beside any file being written, in any folder.
constexpr std::array<std::string_view, 2> kTemporarySuffixes = {".download", ".tmp"};
constexpr std::string_view kDecoderMark = ".part-";

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` at `at` spells `lower` in any letter case. Names are checked once per entry
// of a manifest of tens of thousands, so nothing is copied.
bool SpellsAt(std::string_view text, std::size_t at, std::string_view lower) {
  if (at > text.size() || text.size() - at < lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (Lower(text[at + i]) != lower[i]) {
      return false;
    }
  }
  return true;
}

bool NamedAfterOwnFile(std::string_view top) {
  return std::any_of(kOwnFiles.begin(), kOwnFiles.end(), [top](std::string_view own) {
    return SpellsAt(top, 0, own) &&
           (top.size() == own.size() || top[own.size()] == '.' || top[own.size()] == '-');
  });
}

bool IsTemporaryName(std::string_view part) {
  for (std::size_t at = 0; at < part.size(); ++at) {
    if (SpellsAt(part, at, kDecoderMark)) {
      return true;
    }
  }
  return std::any_of(
      kTemporarySuffixes.begin(), kTemporarySuffixes.end(), [part](std::string_view suffix) {
        return part.size() >= suffix.size() && SpellsAt(part, part.size() - suffix.size(), suffix);
      });
}

}  // namespace

bool NamesShellFile(std::string_view name) {
  if (NamedAfterOwnFile(name.substr(0, name.find('/')))) {
    return true;
  }
  while (true) {
    const std::size_t slash = name.find('/');
    if (IsTemporaryName(name.substr(0, slash))) {
      return true;
    }
    if (slash == std::string_view::npos) {
      return false;
    }
    name.remove_prefix(slash + 1);
  }
}

}  // namespace qorvale::update
