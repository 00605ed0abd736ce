// LZMA archives as the update downloads them: the input is the whole archive. It is decoded
// from memory (the decode worker's path) and from a file (the command's path); both must
// agree, a success must write exactly the size the header names, and a failure must leave
// neither the output nor a partial file behind.
#include <optional>

#include "codec/LzmaArchive.h"
#include "core/ShellSettings.h"
#include "fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using qorvale::codec::LzmaError;
using qorvale::fuzz::Check;

// What a decode left: the decoded bytes, or none when it failed.
std::optional<qorvale::fuzz::Bytes> Outcome(const fs::path& out, bool failed) {
  Check(qorvale::fuzz::FilesStartingWith(out.parent_path(), out.filename().string() + ".part-")
            .empty(),
        "a decode left a partial file behind");
  std::error_code ec;
  if (failed) {
    Check(!fs::exists(out, ec), "a failed decode left an output file");
    return std::nullopt;
  }
  Check(fs::exists(out, ec), "a successful decode wrote no output file");
  return qorvale::fuzz::ReadFile(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  const std::uint64_t memoryLimit = qorvale::core::ShellSettings{}.lzmaMemoryLimit;
  const fs::path& folder = qorvale::fuzz::Scratch::Folder();
  const fs::path fromMemory = folder / "memory.out";
  const fs::path fromFile = folder / "file.out";
  const fs::path in = folder / "archive.zip";
  qorvale::fuzz::WriteFile(in, archive);

  bool memoryFailed = false;
  try {
    qorvale::codec::DecompressBytes(archive, fromMemory, memoryLimit);
  } catch (const LzmaError& error) {
    Check(*error.what() != '\0', "an LzmaError without a message");
    memoryFailed = true;
  }
  bool fileFailed = false;
  try {
    qorvale::codec::DecompressFile(in, fromFile, memoryLimit);
  } catch (const LzmaError&) {
    fileFailed = true;
  }

  const auto decoded = Outcome(fromMemory, memoryFailed);
  Check(decoded == Outcome(fromFile, fileFailed), "decoding from memory and from a file disagree");
  if (decoded) {
    const auto header = qorvale::codec::LzmaHeader::Parse(archive);
    Check(!header.decodedSize || *header.decodedSize == decoded->size(),
          "the decoded size differs from the header's");
  }
  qorvale::fuzz::Scratch::Clear();
  return 0;
}
