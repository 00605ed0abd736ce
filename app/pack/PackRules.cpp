/*
 * Turns a TOML rules text into a PackRules value and then answers which rule a file name falls
 * under. Load reads the file and passes its text to Parse, which checks section by section through
 * one RulesReader and throws at the first problem. A PackRules that Parse returns therefore has at
 * least one [[files]] rule, and each rule has at least one pattern. Patterns are compiled to
 * tokens while parsing, so a malformed one is reported with its line, and matching later only
 * reads those tokens.
 */
#include "app/pack/PackRules.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "core/GameGlobal.h"
#include "update/ManifestText.h"

namespace qorvale::app::pack {

Glob::Glob(std::string_view pattern) : text_(pattern) {
  if (pattern.empty()) {
    throw std::invalid_argument("empty pattern");
  }
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    Token token;
    if (c == '\\') {
      if (++i == pattern.size()) {
        throw std::invalid_argument("pattern ends with a lone '\\'");
      }
      token.literal = pattern[i];
    } else if (c == '*') {
      std::size_t run = 1;
      while (i + run < pattern.size() && pattern[i + run] == '*') {
        ++run;
      }
      // Leaves `i` on the last star of the run. Three or more stars act like two.
      i += run - 1;
      if (run == 1) {
        token.kind = Kind::Star;
      } else if (i + 1 < pattern.size() && pattern[i + 1] == '/') {
        token.kind = Kind::DoubleStarSlash;
        ++i;
      } else {
        token.kind = Kind::DoubleStar;
      }
    } else if (c == '?') {
      token.kind = Kind::One;
    } else if (c == '[') {
      token.kind = Kind::Set;
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        token.negated = true;
        ++j;
      }
      // A ']' in first place is a member, not the end of the set: "[]a]" takes ']' or 'a'. A
      // backslash inside a set is an ordinary member too.
      const std::size_t first = j;
      for (; j < pattern.size() && (pattern[j] != ']' || j == first); ++j) {
        char low = pattern[j];
        char high = low;
        // A '-' just before the closing ']' is no range, so "[a-]" takes 'a' or '-'.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          high = pattern[j + 2];
          j += 2;
        }
        token.ranges.emplace_back(low, high);
      }
      if (j == pattern.size()) {
        throw std::invalid_argument("unclosed '[' in pattern \"" + text_ + "\"");
      }
      i = j;
    } else {
      token.literal = c;
    }
    tokens_.push_back(std::move(token));
  }
}

// Decides the tokens that take exactly one byte; Matches handles the star kinds itself. One counts
// bytes, so a UTF-8 character outside ASCII needs several '?'.
bool Glob::TokenTakes(const Token& token, char c) const {
  switch (token.kind) {
    case Kind::Literal:
      return c == token.literal;
    case Kind::One:
      return c != '/';
    case Kind::Set: {
      // Without this a negated set such as "[!a]" would take '/' and match across folders.
      if (c == '/') {
        return false;
      }
      bool in = false;
      for (const auto& [low, high] : token.ranges) {
        in = in || (c >= low && c <= high);
      }
      return in != token.negated;
    }
    default:
      return false;
  }
}

// Row by row from the last token: next[j] tells whether the tokens after the current one match
// name[j..]. Linear in pattern times name, whatever the stars.
bool Glob::Matches(std::string_view name) const {
  const std::size_t n = name.size();
  // One slot more than the name has bytes: index n stands for the end of the name.
  std::vector<char> next(n + 1, 0);
  std::vector<char> current(n + 1, 0);
  // With no tokens left, only an empty remainder matches.
  next[n] = 1;
  for (std::size_t t = tokens_.size(); t-- > 0;) {
    const Token& token = tokens_[t];
    bool slashThenRest = false;  // some '/' at k >= j with next[k + 1]
    // Runs downwards because the star cases read current[j + 1], which must already belong to this
    // row.
    for (std::size_t j = n + 1; j-- > 0;) {
      const bool more = j < n;
      switch (token.kind) {
        case Kind::Star:
          // Either the star takes nothing more (next[j]), or it takes this byte and stays active
          // (current[j + 1]). For "*.x" on "a.x" the row for ".x" is true only at 1; the star then
          // makes 0 true as well, and the name matches.
          current[j] = next[j] || (more && name[j] != '/' && current[j + 1]);
          break;
        case Kind::DoubleStar:
          current[j] = next[j] || (more && current[j + 1]);
          break;
        case Kind::DoubleStarSlash:
          slashThenRest = more && ((name[j] == '/' && next[j + 1]) || slashThenRest);
          current[j] = next[j] || slashThenRest;
          break;
        default:
          current[j] = more && TokenTakes(token, name[j]) && next[j + 1];
      }
    }
    // The old row becomes scratch space; the next pass writes every slot of it, so it needs no
    // clearing.
    std::swap(next, current);
  }
  return next[0] != 0;
}

namespace {

// Typed access to the parsed tables. An absent key gives an empty result, while a present key of
// the wrong type or range ends in Fail, so callers only have to decide what absence means.
class RulesReader {
 public:
  explicit RulesReader(std::string source) : source_(std::move(source)) {}

  // The node supplies the line number. Being noreturn, it lets callers use a value right after the
  // check without an else branch.
  [[noreturn]] void Fail(const toml::node& node, const std::string& key,
                         const std::string& what) const {
    throw PackRulesError(
        fmt::format("{}:{}: {}: {}", source_, node.source().begin.line, key, what));
  }

  // Every key of `table` must be one of `keys`.
  void CheckKeys(const toml::table& table, const std::string& prefix,
                 const std::set<std::string>& keys) const {
    // Turns a misspelt key into an error instead of a setting that is silently ignored.
    for (const auto& [key, value] : table) {
      if (!keys.contains(std::string(key.str()))) {
        Fail(value, prefix + std::string(key.str()), "unknown key");
      }
    }
  }

  const toml::table* Section(const toml::table& root, const char* name) const {
    const toml::node* node = root.get(name);
    if (node == nullptr) {
      return nullptr;
    }
    if (!node->is_table()) {
      Fail(*node, name, "must be a table ([" + std::string(name) + "])");
    }
    return node->as_table();
  }

  std::optional<std::int64_t> Integer(const toml::table& table, const std::string& prefix,
                                      const char* key, std::int64_t min, std::int64_t max) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      return std::nullopt;
    }
    const auto value = node->value<std::int64_t>();
    // value<>() may convert from other TOML types, such as the float 2.0, so the node's own type
    // is tested too.
    if (!node->is_integer() || !value) {
      Fail(*node, prefix + key, "must be an integer");
    }
    if (*value < min || *value > max) {
      Fail(*node, prefix + key, fmt::format("must be from {} to {}", min, max));
    }
    return value;
  }

  std::optional<std::int32_t> Int32(const toml::table& table, const std::string& prefix,
                                    const char* key, std::int32_t min) const {
    // The upper limit is what makes the narrowing cast below lossless.
    const auto value = Integer(table, prefix, key, min, std::numeric_limits<std::int32_t>::max());
    return value ? std::optional<std::int32_t>(static_cast<std::int32_t>(*value)) : std::nullopt;
  }

  std::optional<std::string> String(const toml::table& table, const std::string& prefix,
                                    const char* key) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      return std::nullopt;
    }
    if (!node->is_string()) {
      Fail(*node, prefix + key, "must be a string");
    }
    return node->as_string()->get();
  }

  // A download base address: the shell appends file names to it directly.
  std::optional<std::string> BaseAddress(const toml::table& table, const char* key) const {
    auto value = String(table, "manifest.", key);
    if (!value) {
      return value;
    }
    const toml::node& node = *table.get(key);
    if (!IsHttp(*value)) {
      Fail(node, std::string("manifest.") + key, "must be an http:// or https:// address");
    }
    // back() needs a non-empty string; the IsHttp test above has already refused an empty one.
    if (value->back() != '/') {
      Fail(node, std::string("manifest.") + key,
           "must end with '/' (file names are appended to it directly)");
    }
    return value;
  }

  // Accepts one string or an array of strings, and never returns an empty list.
  std::vector<Glob> Patterns(const toml::node& node, const std::string& key) const {
    std::vector<std::string> texts;
    if (node.is_string()) {
      texts.push_back(node.as_string()->get());
    } else if (const toml::array* array = node.as_array(); array != nullptr) {
      for (const toml::node& element : *array) {
        if (!element.is_string()) {
          Fail(element, key, "must be a pattern or an array of patterns");
        }
        texts.push_back(element.as_string()->get());
      }
    } else {
      Fail(node, key, "must be a pattern or an array of patterns");
    }
    // Reached by an empty array.
    if (texts.empty()) {
      Fail(node, key, "names no pattern");
    }
    std::vector<Glob> globs;
    for (const std::string& text : texts) {
      try {
        globs.emplace_back(text);
      } catch (const std::invalid_argument& error) {
        // Adds the file, line and key that Glob cannot know. For an array the line is that of the
        // array, not of the bad element.
        Fail(node, key, error.what());
      }
    }
    return globs;
  }

  static bool IsHttp(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://");
  }

 private:
  std::string source_;
};

void ReadManifest(const RulesReader& r, const toml::table& table, ManifestRoot& root) {
  r.CheckKeys(table, "manifest.",
              {"ver", "url", "url2", "url3", "versionurl", "downshowsize", "needspace", "needram"});
  root.ver = r.Int32(table, "manifest.", "ver", 0);
  root.url = r.BaseAddress(table, "url");
  root.url2 = r.BaseAddress(table, "url2");
  root.url3 = r.BaseAddress(table, "url3");
  root.versionurl = r.String(table, "manifest.", "versionurl");
  // An empty versionurl counts as unset, unlike an empty url, which BaseAddress refuses.
  if (root.versionurl && root.versionurl->empty()) {
    root.versionurl.reset();
  } else if (root.versionurl && !RulesReader::IsHttp(*root.versionurl)) {
    r.Fail(*table.get("versionurl"), "manifest.versionurl",
           "must be an http:// or https:// address");
  }
  if (const toml::node* node = table.get("downshowsize")) {
    // Asking for a double also accepts integers, so 2 is read as 2.0. TOML allows nan, which would
    // pass both range comparisons, hence the isfinite test.
    const auto value = node->value<double>();
    // The shell reads a factor outside this range as 1.
    if (!(node->is_integer() || node->is_floating_point()) || !value || !std::isfinite(*value) ||
        *value <= 0 || *value > manifest::kMaxDisplayFactor) {
      r.Fail(*node, "manifest.downshowsize",
             fmt::format("must be a number greater than 0 and at most {}",
                         manifest::kMaxDisplayFactor));
    }
    root.downshowsize = value;
  }
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  root.needspace = r.Integer(table, "manifest.", "needspace", 0, kMax);
  root.needram = r.Integer(table, "manifest.", "needram", 0, kMax);
}

PackageEntry ReadPackage(const RulesReader& r, const toml::table& table) {
  r.CheckKeys(table, "package.", {"name", "ver", "url"});
  PackageEntry package;
  package.name = r.String(table, "package.", "name").value_or(GameGlobal::packName);
  // The default name stands in only for an absent key, so an explicit empty name ends up here.
  if (package.name.empty()) {
    r.Fail(*table.get("name"), "package.name", "must not be empty");
  }
  // Required only when there is a [package] section; without one, Parse leaves the entry unset.
  const auto ver = r.Int32(table, "package.", "ver", 0);
  if (!ver) {
    r.Fail(table, "package.ver", "is required (the main version of the package)");
  }
  package.ver = *ver;
  package.url = r.String(table, "package.", "url").value_or("");
  return package;
}

// `index` counts from 0 but messages count from 1: index 1 is reported as "files[2].".
FileRule ReadFileRule(const RulesReader& r, const toml::table& table, std::size_t index) {
  const std::string prefix = fmt::format("files[{}].", index + 1);
  r.CheckKeys(table, prefix, {"match", "pack", "zip", "type", "lday", "builtin"});
  FileRule rule;
  rule.line = static_cast<int>(table.source().begin.line);
  const toml::node* match = table.get("match");
  if (match == nullptr) {
    r.Fail(table, prefix + "match", "is required (the names this rule applies to)");
  }
  rule.match = r.Patterns(*match, prefix + "match");
  rule.pack = r.Int32(table, prefix, "pack", 0).value_or(0);
  rule.zip = r.Int32(table, prefix, "zip", 0).value_or(0);
  rule.type = r.String(table, prefix, "type").value_or("");
  if (rule.type == "channel") {
    r.Fail(*table.get("type"), prefix + "type", "\"channel\" marks the package entry");
  }
  rule.lday = r.Int32(table, prefix, "lday", 1);
  // The default follows the pack: pack 0 is built in, pack 2 is not. An explicit key below
  // overrides it, but true is accepted only for pack 0, while false is accepted for any pack.
  rule.builtin = rule.pack == 0;
  if (const toml::node* builtin = table.get("builtin")) {
    if (!builtin->is_boolean()) {
      r.Fail(*builtin, prefix + "builtin", "must be true or false");
    }
    rule.builtin = builtin->as_boolean()->get();
    if (rule.builtin && rule.pack != 0) {
      r.Fail(*builtin, prefix + "builtin",
             "only pack 0 files can be built in (built-in copies of other packs are never used)");
    }
  }
  return rule;
}

}  // namespace

PackRules PackRules::Load(const std::filesystem::path& file) {
  // Binary mode hands the parser the file's bytes without line-end translation.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw PackRulesError("cannot read rules file " + file.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The path doubles as the source name, which both prefixes messages and anchors the relative
  // bundle folder.
  return Parse(text.str(), file.string());
}

PackRules PackRules::Parse(std::string_view toml, const std::string& sourceName) {
  toml::table root;
  try {
    root = toml::parse(toml, sourceName);
  } catch (const toml::parse_error& error) {
    // Converts the parser's exception, so callers get a syntax error in the same type and form as
    // a bad value.
    throw PackRulesError(
        fmt::format("{}:{}: {}", sourceName, error.source().begin.line, error.description()));
  }
  const RulesReader r(sourceName);
  r.CheckKeys(root, "", {"manifest", "package", "source", "bundles", "files"});
  PackRules rules;
  if (const toml::table* manifest = r.Section(root, "manifest")) {
    ReadManifest(r, *manifest, rules.root);
  }
  if (const toml::table* package = r.Section(root, "package")) {
    rules.package = ReadPackage(r, *package);
  }
  if (const toml::table* source = r.Section(root, "source")) {
    r.CheckKeys(*source, "source.", {"exclude"});
    if (const toml::node* exclude = source->get("exclude")) {
      rules.exclude = r.Patterns(*exclude, "source.exclude");
    }
  }
  if (const toml::table* bundles = r.Section(root, "bundles")) {
    r.CheckKeys(*bundles, "bundles.", {"source"});
    const auto folder = r.String(*bundles, "bundles.", "source");
    if (!folder || folder->empty()) {
      r.Fail(*bundles, "bundles.source", "is required (the folder the bundles are built from)");
    }
    // With "conf/rules.toml" and "art" this gives "conf/art". An absolute folder replaces the left
    // side entirely.
    rules.bundleSource = std::filesystem::path(sourceName).parent_path() / *folder;
  }
  const toml::node* files = root.get("files");
  // Without the key there is no node to take a line from, so the message is built without Fail.
  if (files == nullptr) {
    throw PackRulesError(sourceName + ": files: at least one [[files]] rule is needed");
  }
  const toml::array* array = files->as_array();
  // Refuses a single [files] table as well as an empty array.
  if (array == nullptr || !array->is_array_of_tables() || array->empty()) {
    r.Fail(*files, "files", "must be an array of tables ([[files]])");
  }
  // Keeps the order of the rules file, on which RuleFor depends.
  for (std::size_t i = 0; i < array->size(); ++i) {
    rules.files.push_back(ReadFileRule(r, *array->at(i).as_table(), i));
  }
  return rules;
}

bool PackRules::Excluded(std::string_view name) const {
  for (const Glob& glob : exclude) {
    if (glob.Matches(name)) {
      return true;
    }
  }
  return false;
}

const FileRule* PackRules::RuleFor(std::string_view name) const {
  for (const FileRule& rule : files) {
    for (const Glob& glob : rule.match) {
      if (glob.Matches(name)) {
        return &rule;
      }
    }
  }
  return nullptr;
}

}  // namespace qorvale::app::pack
