#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/assets/BundleArchive.h"

namespace qorvale::platform {

// Builds a bundle (the format of BundleArchive.h) in memory, entry by entry.
class BundleWriter {
 public:
  BundleWriter();

  // Throws BundleError for a name that CheckEntryName refuses or that was added before.
  void Add(std::string_view name, AssetType type, std::span<const std::uint8_t> data);
  void Add(std::string_view name, AssetType type, std::string_view data);
  std::size_t entryCount() const { return entries_.size(); }

  // The finished bundle; the writer starts empty again.
  std::vector<std::uint8_t> Finish();
  // Writes the finished bundle beside `path` under a temporary name and renames it into
  // place, so that `path` holds the old file or the complete new one, never a part. Throws
  // BundleError naming the file and the reason.
  void FinishToFile(const std::filesystem::path& path);

 private:
  std::vector<std::uint8_t> data_;  // header room, then the entries' data
  std::vector<BundleEntry> entries_;
  std::unordered_set<std::string> names_;
};

}  // namespace qorvale::platform
