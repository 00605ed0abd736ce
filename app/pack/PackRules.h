#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "update/ManifestModel.h"

namespace qorvale::app::pack {

// A bad rules file. what() names the file, the line and the key: "rules.toml:7: files[2].zip:
// must be a non-negative integer".
class PackRulesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file-name pattern matched against the whole name relative to the source folder, "/" between
// folders: `*` any run of characters within one folder, `**` any run across folders (`**/` also
// none), `?` one character, `[a-z]` / `[!a-z]` one character of (not of) a set, `\` escapes.
class Glob {
 public:
  // Throws std::invalid_argument for an empty pattern or an unclosed set.
  explicit Glob(std::string_view pattern);
  bool Matches(std::string_view name) const;
  const std::string& text() const { return text_; }

 private:
  enum class Kind { Literal, One, Star, DoubleStar, DoubleStarSlash, Set };
  struct Token {
    Kind kind = Kind::Literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;  // of a Set
  };
  bool TokenTakes(const Token& token, char c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

// What one [[files]] rule gives the files it matches.
struct FileRule {
  std::vector<Glob> match;
  std::int32_t pack = 0;
  std::int32_t zip = 0;  // 0: shipped as it is; 1 or more: as an archive with this unpack order
  std::string type;
  std::optional<std::int32_t> lday;
  // Whether the file goes into the built-in set; only pack 0 files may (the shell never uses
  // built-in copies of other packs). Default: the files of pack 0.
  bool builtin = true;
  int line = 0;  // in the rules file, for messages
};

// Root attributes of the server manifest; unset ones are not written. An unset `ver`: the
// previous manifest's, raised by one when any file changed.
using ManifestRoot = manifest::RootAttributes;

// The installation package entry of both manifests.
struct PackageEntry {
  std::string name;
  std::int32_t ver = 0;
  std::string url;  // server manifest only
};

// The rules file of `qorvale pack` (TOML):
//
//   [manifest]   ver, url, url2, url3, versionurl, downshowsize, needspace, needram
//   [package]    name (default: the shell's package name), ver (required), url
//   [source]     exclude = [patterns]: files that are not packed
//   [bundles]    source = the folder of the bundle source tree, relative to the rules file
//   [[files]]    match = pattern or [patterns], pack, zip, type, lday, builtin
//
// Each source file, and each bundle by its name, takes the settings of the first [[files]]
// rule that matches its name.
struct PackRules {
  ManifestRoot root;
  std::optional<PackageEntry> package;
  std::vector<Glob> exclude;
  // The root of the tree resource bundles are built from; none: no bundles are built.
  std::optional<std::filesystem::path> bundleSource;
  std::vector<FileRule> files;

  static PackRules Load(const std::filesystem::path& file);
  // Relative folders are taken relative to the folder of `sourceName`.
  static PackRules Parse(std::string_view toml, const std::string& sourceName);

  bool Excluded(std::string_view name) const;
  // The first rule matching `name`; null when none does.
  const FileRule* RuleFor(std::string_view name) const;
};

}  // namespace qorvale::app::pack
