/*
 * Gathers entries through Add and lays them out in Finish as header, data and index. data_ begins
 * with blank room for the header, so its size is always the file offset of the next entry. The
 * header is filled in last, because it needs the size and checksum of the index.
 */
#include "platform/assets/BundleWriter.h"

#include <cstring>

#include "platform/files/AtomicFile.h"

namespace qorvale::platform {

namespace {

using namespace bundle_format;

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}
void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

// The 40 zero bytes put the first entry at offset 40.
BundleWriter::BundleWriter() : data_(kHeaderSize) {}

void BundleWriter::Add(std::string_view name, AssetType type, std::span<const std::uint8_t> data) {
  if (const auto fault = CheckEntryName(name)) {
    throw BundleError("entry name '" + std::string(name) + "' " + EntryNameFaultText(*fault));
  }
  if (!names_.emplace(name).second) {
    throw BundleError("entry name '" + std::string(name) + "' is added twice");
  }
  if (entries_.size() >= kMaxEntries) {
    throw BundleError("a bundle holds at most " + std::to_string(kMaxEntries) + " entries");
  }
  // data_.size() is read before the bytes are appended: after a first entry of 10 bytes at 40, the
  // second gets offset 50.
  entries_.push_back({std::string(name), type, data_.size(), data.size(), Crc32(data)});
  data_.insert(data_.end(), data.begin(), data.end());
}

void BundleWriter::Add(std::string_view name, AssetType type, std::string_view data) {
  Add(name, type, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::vector<std::uint8_t> BundleWriter::Finish() {
  std::vector<std::uint8_t> index;
  for (const auto& entry : entries_) {
    Put64(index, entry.offset);
    Put64(index, entry.size);
    Put32(index, entry.crc);
    index.push_back(static_cast<std::uint8_t>(entry.type));
    index.push_back(0);
    // The cast loses nothing, since Add refuses names longer than 1024 bytes.
    Put16(index, static_cast<std::uint16_t>(entry.name.size()));
    index.insert(index.end(), entry.name.begin(), entry.name.end());
  }
  // Thrown before data_ is moved away, so the writer still holds its entries.
  if (index.size() > kMaxIndexSize) {
    throw BundleError("the index of " + std::to_string(index.size()) +
                      " bytes is larger than a bundle may have");
  }
  std::vector<std::uint8_t> header(kMagic, kMagic + sizeof kMagic);
  Put32(header, kVersion);
  Put32(header, static_cast<std::uint32_t>(entries_.size()));
  Put64(header, data_.size());
  Put64(header, index.size());
  Put32(header, Crc32(index));
  // The checksum is computed before Put32 appends it, so it covers just the 36 bytes written so
  // far.
  Put32(header, Crc32(header));

  std::vector<std::uint8_t> bundle = std::move(data_);
  std::memcpy(bundle.data(), header.data(), kHeaderSize);
  bundle.insert(bundle.end(), index.begin(), index.end());
  // A moved-from vector has no dependable content; the header room must be restored or the next
  // offsets would be wrong.
  data_.assign(kHeaderSize, 0);
  entries_.clear();
  names_.clear();
  return bundle;
}

void BundleWriter::FinishToFile(const std::filesystem::path& path) {
  // This empties the writer before anything is written, so after a failed write the entries have
  // to be added again.
  const std::vector<std::uint8_t> bundle = Finish();
  if (const auto failure = WriteFileAtomically(path, bundle, ".tmp")) {
    throw BundleError(failure->file.string() + ": " + failure->error.message());
  }
}

}  // namespace qorvale::platform
