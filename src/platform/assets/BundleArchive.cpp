/*
 * Opens a bundle from a file or from bytes in memory, validates its header and index up front, and
 * then reads single entries on demand. Both ways of opening end in ParseIndex, which fills
 * entries_ first and byName_ after it; nothing changes them later. ReadAt hides where the bytes
 * live: a negative fd_ means memory_, otherwise the descriptor. Load builds on Read, and when an
 * asset names a texture it can come back through Find and Read on the same archive.
 */
#include "platform/assets/BundleArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "platform/files/SafeName.h"

namespace qorvale::platform {

namespace {

using namespace bundle_format;

// Assembles the number byte by byte, so neither the host's byte order nor the alignment of p
// matters: 0x34 0x12 gives 0x1234.
std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
  // 24 would not fit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// Makes a name printable for a message, since it may come here before or because CheckEntryName
// refused it. Control bytes become '?', and a name of 100 bytes shows its first 80 followed by
// dots.
std::string Quoted(std::string_view name) {
  std::string out = "'";
  for (const char c : name.substr(0, 80)) {
    const auto u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7F ? '?' : c;
  }
  return out + (name.size() > 80 ? "...'" : "'");
}

}  // namespace

std::uint32_t bundle_format::Crc32(std::span<const std::uint8_t> data) {
  // zlib takes lengths of 32 bits.
  uLong crc = crc32(0, nullptr, 0);
  while (!data.empty()) {
    // A round takes at most 1 GiB and passes its running value to the next, so 2.5 GiB takes three
    // rounds and gives the same result as one pass. Empty data skips the loop and gives 0.
    const std::size_t chunk = std::min<std::size_t>(data.size(), 1u << 30);
    crc = crc32(crc, data.data(), static_cast<uInt>(chunk));
    data = data.subspan(chunk);
  }
  return static_cast<std::uint32_t>(crc);
}

// Reports the first fault found. The length comes first, which bounds the work of the scans after
// it.
std::optional<EntryNameFault> CheckEntryName(std::string_view name) {
  if (name.size() > kMaxNameLength) {
    return EntryNameFault::TooLong;
  }
  if (const auto fault = CheckRelativeName(name)) {
    switch (*fault) {
      case NameFault::Empty:
        return EntryNameFault::Empty;
      case NameFault::Absolute:
        return EntryNameFault::Absolute;
      case NameFault::Backslash:
      case NameFault::Nul:
        return EntryNameFault::ControlCharacter;
      case NameFault::DotDotPart:
        return EntryNameFault::ClimbsOut;
      case NameFault::EmptyPart:
      case NameFault::DotPart:
        return EntryNameFault::EmptyOrDotPart;
    }
  }
  // Of the control characters, the switch above maps only NUL; this loop catches the others, such
  // as a tab (0x09). The cast matters where char is signed: a UTF-8 byte like 0xC3 would be
  // negative there and count as below 0x20.
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      return EntryNameFault::ControlCharacter;
    }
  }
  if (!IsValidUtf8(name)) {
    return EntryNameFault::NotUtf8;
  }
  return std::nullopt;
}

const char* EntryNameFaultText(EntryNameFault fault) {
  static_assert(kMaxNameLength == 1024, "the phrase names the limit");
  switch (fault) {
    case EntryNameFault::TooLong:
      return "is longer than 1024 bytes";
    case EntryNameFault::Empty:
      return "is empty";
    case EntryNameFault::Absolute:
      return "is an absolute path";
    case EntryNameFault::ControlCharacter:
      return "holds a backslash or a control character";
    case EntryNameFault::ClimbsOut:
      return "climbs out of the bundle with '..'";
    case EntryNameFault::EmptyOrDotPart:
      return "has an empty or '.' part";
    case EntryNameFault::NotUtf8:
      return "is not valid UTF-8";
  }
  return "is not a bundle entry name";
}

BundleArchive::BundleArchive(std::string source, int fd, std::vector<std::uint8_t> memory)
    : source_(std::move(source)), fd_(fd), memory_(std::move(memory)) {}

BundleArchive::~BundleArchive() {
  // Descriptor 0 is valid, so only negative values mean that there is nothing to close.
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void BundleArchive::Fail(const std::string& reason) const {
  throw BundleError(source_ + ": " + reason);
}

std::shared_ptr<const BundleArchive> BundleArchive::OpenFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw BundleError(path.string() + ": " + std::strerror(errno));
  }
  // From here the archive owns fd, and each Fail below closes it through the destructor. The
  // constructor is private, which rules out make_shared.
  std::shared_ptr<BundleArchive> archive(new BundleArchive(path.string(), fd, {}));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    archive->Fail(std::strerror(errno));
  }
  // A directory can be opened for reading too, but its st_size says nothing about readable bytes.
  if (!S_ISREG(info.st_mode)) {
    archive->Fail("not a regular file");
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < kHeaderSize) {
    archive->Fail("too short for a bundle (" + std::to_string(size) + " bytes)");
  }
  std::uint8_t header[kHeaderSize];
  archive->ReadAt(0, header, "header");
  archive->ParseIndex(size, header);
  return archive;
}

std::shared_ptr<const BundleArchive> BundleArchive::OpenMemory(std::vector<std::uint8_t> bytes,
                                                               std::string source) {
  std::shared_ptr<BundleArchive> archive(
      new BundleArchive(std::move(source), -1, std::move(bytes)));
  // The bytes have been moved into the archive, so the size must come from memory_ and not from
  // the parameter.
  const std::uint64_t size = archive->memory_.size();
  if (size < kHeaderSize) {
    archive->Fail("too short for a bundle (" + std::to_string(size) + " bytes)");
  }
  archive->ParseIndex(size, std::span(archive->memory_).first(kHeaderSize));
  return archive;
}

void BundleArchive::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out,
                           const std::string& what) const {
  if (fd_ < 0) {
    // Compares by subtraction because offset + out.size() could wrap around. With 100 bytes in
    // memory, offset 90 and 20 bytes wanted, 20 > 10 fails; the first test keeps the subtraction
    // from going below zero.
    if (offset > memory_.size() || out.size() > memory_.size() - offset) {
      Fail("the " + what + " lies beyond the end of the bundle");
    }
    // An empty span may have a null pointer, which memcpy does not allow even for zero bytes.
    if (!out.empty()) {
      std::memcpy(out.data(), memory_.data() + offset, out.size());
    }
    return;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    // pread takes its own offset and leaves the shared file position alone, so parallel reads do
    // not disturb each other. It may return fewer bytes than asked for, hence the loop.
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      Fail("cannot read the " + what + ": " + std::strerror(errno));
    }
    // Zero means end of file; without this exit the loop would spin forever.
    if (n == 0) {
      Fail("the file ends inside the " + what + " (it has shrunk since it was opened)");
    }
    done += static_cast<std::size_t>(n);
  }
}

// Checks run from the outside in: magic, header checksum, version, then the ranges, so that a size
// is used for an allocation only after it has been bounded. Any failure throws, and the
// half-filled archive is never handed out.
void BundleArchive::ParseIndex(std::uint64_t totalSize, std::span<const std::uint8_t> header) {
  if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) {
    Fail("not a bundle (bad magic)");
  }
  if (Crc32(header.first(36)) != Le32(&header[36])) {
    Fail("the header is damaged (checksum mismatch)");
  }
  const std::uint32_t version = Le32(&header[8]);
  if (version != kVersion) {
    Fail("unsupported bundle format version " + std::to_string(version));
  }
  const std::uint32_t count = Le32(&header[12]);
  const std::uint64_t indexOffset = Le64(&header[16]);
  const std::uint64_t indexSize = Le64(&header[24]);
  if (indexOffset < kHeaderSize) {
    Fail("the index offset " + std::to_string(indexOffset) + " lies inside the header");
  }
  // Together with the next check this makes the index end exactly where the bundle ends: in 1000
  // bytes, an index at 900 must have size 100.
  if (indexOffset > totalSize || indexSize > totalSize - indexOffset) {
    Fail("the index (" + std::to_string(indexSize) + " bytes at " + std::to_string(indexOffset) +
         ") lies beyond the end of the " + std::to_string(totalSize) +
         "-byte bundle; is it truncated?");
  }
  if (indexSize < totalSize - indexOffset) {
    Fail("the bundle has " + std::to_string(totalSize - indexOffset - indexSize) +
         " bytes after its index");
  }
  if (indexSize > kMaxIndexSize) {
    Fail("the index of " + std::to_string(indexSize) + " bytes is larger than allowed");
  }
  // An entry needs at least 25 bytes, a 24-byte record and one byte of name, since empty names are
  // refused. An index of 100 bytes can thus hold 4 entries at most, which also bounds the reserve
  // below.
  if (count > kMaxEntries || count > indexSize / (kRecordSize + 1)) {
    Fail("the entry count " + std::to_string(count) + " does not fit an index of " +
         std::to_string(indexSize) + " bytes");
  }
  std::vector<std::uint8_t> index(indexSize);
  ReadAt(indexOffset, index, "index");
  if (Crc32(index) != Le32(&header[32])) {
    Fail("the index is damaged (checksum mismatch)");
  }

  entries_.reserve(count);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // at never passes index.size(), so the subtraction cannot wrap.
    if (index.size() - at < kRecordSize) {
      Fail("the index ends inside entry " + std::to_string(i));
    }
    const std::uint8_t* record = &index[at];
    BundleEntry entry;
    entry.offset = Le64(record);
    entry.size = Le64(record + 8);
    entry.crc = Le32(record + 16);
    const auto type = AssetTypeFromNumber(record[20]);
    const std::size_t nameLength = Le16(record + 22);
    at += kRecordSize;
    if (index.size() - at < nameLength) {
      Fail("the index ends inside the name of entry " + std::to_string(i));
    }
    entry.name.assign(reinterpret_cast<const char*>(&index[at]), nameLength);
    at += nameLength;
    if (const auto fault = CheckEntryName(entry.name)) {
      Fail("entry name " + Quoted(entry.name) + " " + EntryNameFaultText(*fault));
    }
    // The type was looked up above but is judged only now, when a checked name is there to
    // identify the entry.
    if (!type) {
      Fail("entry " + Quoted(entry.name) + " has unknown asset type " + std::to_string(record[20]));
    }
    entry.type = *type;
    // Data must lie between the header and the index. With the index at 500, an entry at 480 may
    // have 20 bytes but not 21; an empty entry at 500 itself is accepted.
    if (entry.offset < kHeaderSize || entry.offset > indexOffset ||
        entry.size > indexOffset - entry.offset) {
      Fail("entry " + Quoted(entry.name) + " (" + std::to_string(entry.size) + " bytes at " +
           std::to_string(entry.offset) + ") lies outside the data of the bundle");
    }
    entries_.push_back(std::move(entry));
  }
  if (at != index.size()) {
    Fail("the index holds " + std::to_string(index.size() - at) + " bytes after its last entry");
  }
  // The keys are views into the names in entries_, so the map is built once that vector is
  // complete. Growing or reordering entries_ afterwards would leave keys dangling or indexes
  // wrong.
  byName_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!byName_.emplace(entries_[i].name, i).second) {
      Fail("entry name " + Quoted(entries_[i].name) + " appears twice");
    }
  }
}

// Matches the exact bytes of the name. The pointer leads into entries_ and is valid only as long
// as the archive lives; an unknown name gives null.
const BundleEntry* BundleArchive::Find(std::string_view name) const {
  const auto it = byName_.find(name);
  return it != byName_.end() ? &entries_[it->second] : nullptr;
}

// The entry should be one of this archive's own: ParseIndex has bounded its size by the bundle,
// which keeps this allocation in proportion.
std::vector<std::uint8_t> BundleArchive::Read(const BundleEntry& entry) const {
  std::vector<std::uint8_t> data(entry.size);
  ReadAt(entry.offset, data, "data of entry " + Quoted(entry.name));
  if (Crc32(data) != entry.crc) {
    Fail("entry " + Quoted(entry.name) + " is damaged (checksum mismatch)");
  }
  return data;
}

std::shared_ptr<const Asset> BundleArchive::Load(const BundleEntry& entry,
                                                 const TextureLookup& textures) const {
  std::vector<std::uint8_t> data = Read(entry);
  // Gives null both for a name that is not in the bundle and for an entry of another type.
  const TextureLookup own = [this](const std::string& name) -> std::shared_ptr<const Texture2D> {
    const BundleEntry* texture = Find(name);
    if (texture == nullptr || texture->type != AssetType::Texture) {
      return nullptr;
    }
    try {
      return Texture2D::Decode(name, Read(*texture));
    } catch (const BundleError&) {
      // BundleError derives from AssetError, so its handler has to come first. Its message already
      // starts with the source and would otherwise be wrapped a second time.
      throw;
    } catch (const AssetError& error) {
      // Adds only the texture's name; the handler around DecodeAsset puts the source and the outer
      // entry in front.
      throw AssetError("texture " + Quoted(name) + ": " + error.what());
    }
  };
  try {
    // A lookup given by the caller replaces the bundle's own completely; there is no fallback from
    // one to the other.
    return DecodeAsset(entry.type, entry.name, std::move(data), textures ? textures : own);
  } catch (const BundleError&) {
    throw;
  } catch (const AssetError& error) {
    Fail(std::string(AssetTypeName(entry.type)) + " " + Quoted(entry.name) + ": " + error.what());
  }
}

}  // namespace qorvale::platform
