#pragma once

// Single-file archives in the LZMA-alone layout: a 13-byte header (properties byte, dictionary
// size, decoded size) followed by one raw LZMA stream.
//
// Every operation streams through fixed buffers: memory stays bounded by the coder's dictionary
// plus a few MiB whatever size a header claims. Every operation writes to a temporary file
// beside its output and renames it into place only on success, so the output path holds either
// its previous content or the complete new file, never a partial one; on failure the temporary
// file is removed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace qorvale::codec {

// Every failure of the codec. what() names the operation and the file; reason() is the cause
// alone ("truncated archive", "corrupt data", "disk full", ...), for callers that name the file
// themselves.
class LzmaError : public std::runtime_error {
 public:
  LzmaError(const std::string& context, const std::string& reason);
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Raised when an operation was abandoned because its stop token was triggered.
class LzmaCancelled : public LzmaError {
 public:
  explicit LzmaCancelled(const std::string& context);
};

struct LzmaHeader {
  static constexpr std::size_t kSize = 13;
  static constexpr std::uint32_t kDefaultDictionarySize = 4u << 20;

  std::uint8_t lc = 3;
  std::uint8_t lp = 0;
  std::uint8_t pb = 2;
  std::uint32_t dictionarySize = kDefaultDictionarySize;
  // Absent when the size field is all ones: the stream then ends with an end marker.
  std::optional<std::uint64_t> decodedSize;

  // Throws LzmaError (with an empty context) when the bytes cannot be a header. Bytes that are
  // no archive at all give a reason starting "not an LZMA archive (": fewer than 13 bytes, a
  // properties byte outside lc <= 8, lp <= 4, pb <= 4, a negative size other than "unknown",
  // or, when `bytes` goes on past the header, a stream whose first byte is not 0 (the range
  // coder always writes 0 first). A combination liblzma cannot decode (lc + lp > 4) is
  // "unsupported properties".
  static LzmaHeader Parse(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, kSize> Serialize() const;
  std::uint8_t PropertiesByte() const;
};

// Called after each chunk of input with the bytes read so far and the input's size.
using LzmaProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What a successful decode noticed without failing.
struct LzmaDecodeReport {
  // Bytes after the end of the stream; the output does not hold them.
  std::uint64_t trailingBytes = 0;

  // One line for each thing noticed, for the caller to show as a warning.
  std::vector<std::string> Warnings() const;
};

// A stop request abandons any of the operations below between two chunks with LzmaCancelled,
// leaving `out` as it was.

// Encodes `in` into `out` with the standard settings (lc 3, lp 0, pb 2, 4 MiB dictionary, 32 fast
// bytes, BT4 match finder, no end marker); the header holds the exact input size.
void CompressFile(const std::filesystem::path& in, const std::filesystem::path& out,
                  const LzmaProgress& progress = {}, std::stop_token stop = {});

// Decodes the archive file `in` into `out`. The decoder (dictionary and its tables) may use at
// most `memoryLimit` bytes; a header asking for more is an error before anything is allocated.
LzmaDecodeReport DecompressFile(const std::filesystem::path& in, const std::filesystem::path& out,
                                std::uint64_t memoryLimit, const LzmaProgress& progress = {},
                                std::stop_token stop = {});

// The bytes that DecompressBytes allocates for `archive`: the decoder with its dictionary and the
// output buffer. 0 for an archive it refuses before allocating (a bad header, or a decoder larger
// than `memoryLimit`).
std::uint64_t DecodeMemory(std::span<const std::uint8_t> archive, std::uint64_t memoryLimit);

// Decodes an archive held in memory into `out`, as DecompressFile does.
LzmaDecodeReport DecompressBytes(std::span<const std::uint8_t> archive,
                                 const std::filesystem::path& out, std::uint64_t memoryLimit,
                                 std::stop_token stop = {});

}  // namespace qorvale::codec
