#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/assets/Assets.h"

namespace qorvale::platform {

// A bundle that cannot be opened or read: not a bundle, truncated, damaged, or describing
// entries it cannot hold. The message starts with the bundle's source (its path, or the name
// given to a bundle in memory) and says what is wrong.
class BundleError : public AssetError {
 public:
  using AssetError::AssetError;
};

// The bundle file: one file holding named, typed assets. All numbers little-endian.
//
//   offset  size  header (40 bytes)
//        0     8  magic "QVBUNDLE"
//        8     4  format version, 1
//       12     4  entry count
//       16     8  index offset
//       24     8  index size in bytes
//       32     4  CRC-32 of the index
//       36     4  CRC-32 of header bytes 0 to 35
//       40        entry data, back to back
//   index offset  the index: one record per entry, in the order the entries were added
//                    8  data offset
//                    8  data size
//                    4  CRC-32 of the data
//                    1  asset type (AssetType)
//                    1  reserved, 0
//                    2  name length n
//                    n  name, UTF-8
//
// The index comes last so that a writer can stream the data before it knows the index. An
// entry's data lies between the header and the index. Names are '/'-separated relative paths
// (see CheckEntryName) and unique within a bundle.
namespace bundle_format {
inline constexpr char kMagic[8] = {'Q', 'V', 'B', 'U', 'N', 'D', 'L', 'E'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kRecordSize = 24;  // without the name
inline constexpr std::size_t kMaxNameLength = 1024;
// Limits that keep a hostile header from making us allocate without bound.
inline constexpr std::uint32_t kMaxEntries = 1u << 20;
inline constexpr std::uint64_t kMaxIndexSize = 64u << 20;

std::uint32_t Crc32(std::span<const std::uint8_t> data);
}  // namespace bundle_format

// Why a name cannot name a bundle entry.
enum class EntryNameFault {
  TooLong,           // longer than 1024 bytes
  Empty,             // ""
  Absolute,          // "/a"
  ControlCharacter,  // a backslash, a NUL or another control character
  ClimbsOut,         // a ".." part
  EmptyOrDotPart,    // "a//b", "a/./b"
  NotUtf8,
};

// The fault of `name`, or none when it can name a bundle entry.
std::optional<EntryNameFault> CheckEntryName(std::string_view name);
// The phrase that follows the name in messages: "is empty", "climbs out of the bundle with
// '..'", ...
const char* EntryNameFaultText(EntryNameFault fault);

struct BundleEntry {
  std::string name;
  AssetType type = AssetType::Text;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// An open bundle file or bundle in memory. Opening reads the header and the index only;
// Read() reads one entry's data (pread, or a copy out of the memory). Immutable once open;
// Read() may be called from any thread.
class BundleArchive {
 public:
  // Throw BundleError when the bundle cannot be opened or its header or index is bad.
  static std::shared_ptr<const BundleArchive> OpenFile(const std::filesystem::path& path);
  // `source` names the bundle in messages.
  static std::shared_ptr<const BundleArchive> OpenMemory(std::vector<std::uint8_t> bytes,
                                                         std::string source);

  BundleArchive(const BundleArchive&) = delete;
  BundleArchive& operator=(const BundleArchive&) = delete;
  ~BundleArchive();

  const std::string& source() const { return source_; }
  const std::vector<BundleEntry>& entries() const { return entries_; }
  const BundleEntry* Find(std::string_view name) const;

  // The entry's data, checked against its CRC. Throws BundleError when it cannot be read
  // (the file has shrunk since it was opened) or does not match.
  std::vector<std::uint8_t> Read(const BundleEntry& entry) const;
  // Reads and decodes the entry. The textures that sprites and atlases name are found with
  // `textures` when given, otherwise decoded from this bundle. Throws BundleError naming the
  // entry and what is wrong with its data.
  std::shared_ptr<const Asset> Load(const BundleEntry& entry,
                                    const TextureLookup& textures = {}) const;

 private:
  BundleArchive(std::string source, int fd, std::vector<std::uint8_t> memory);
  void ParseIndex(std::uint64_t totalSize, std::span<const std::uint8_t> header);
  void ReadAt(std::uint64_t offset, std::span<std::uint8_t> out, const std::string& what) const;
  [[noreturn]] void Fail(const std::string& reason) const;

  std::string source_;
  int fd_ = -1;                       // a file bundle
  std::vector<std::uint8_t> memory_;  // a bundle in memory
  std::vector<BundleEntry> entries_;
  std::unordered_map<std::string_view, std::size_t> byName_;  // views into entries_
};

}  // namespace qorvale::platform
