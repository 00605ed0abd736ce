#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qorvale::platform {

// One key of a configuration section: its name, a value as the file writes it (the default,
// or an example where there is none) and what it means. The same tables claim the keys when
// a file is read and write the reference of every key (`qorvale settings`), so the two
// cannot drift apart.
struct ConfigKey {
  std::string_view name;
  std::string_view value;
  std::string_view meaning;
};

struct ConfigSectionKeys {
  std::string_view name;
  std::string_view meaning;
  std::span<const ConfigKey> keys;
};

// Every section as a configuration file, each key with its value and, in a comment, what it
// means; lines stay within 100 columns.
std::string FormatConfigKeysToml(std::span<const ConfigSectionKeys> sections);
// Every section as a heading and a table: key, value, meaning.
std::string FormatConfigKeysMarkdown(std::span<const ConfigSectionKeys> sections);

}  // namespace qorvale::platform
