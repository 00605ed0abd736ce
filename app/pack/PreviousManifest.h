#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// The server manifest of an earlier run, whose versions and archives are carried on.
namespace qorvale::app::pack {

struct PreviousEntry {
  std::int32_t ver = 0;
  std::string md5;
  std::int32_t zip = 0;
  std::string md5zip;
  std::int64_t zipsize = 0;
};

struct PreviousManifest {
  std::optional<std::int32_t> ver;
  std::map<std::string, PreviousEntry> entries;
};

PreviousManifest ReadPrevious(const std::filesystem::path& file);

}  // namespace qorvale::app::pack
