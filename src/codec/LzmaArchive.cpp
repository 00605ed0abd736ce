/*
 * Packs and unpacks LZMA archives: a short header, read and written here, followed by a raw stream
 * that liblzma codes. File and in-memory decoding share DecodeStream, which pulls its input
 * through a ChunkSource. Output goes to a TempOutput, and the target is replaced only by Commit,
 * after the whole stream has been coded. The inner functions throw errors without a context, and
 * the public ones add the paths through WithContext. Stop requests are checked between chunks.
 */
#include "codec/LzmaArchive.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/files/AtomicFile.h"

namespace qorvale::codec {

namespace {

// One mebibyte, the amount read from a file at a time and the upper limit of an output buffer. It
// also bounds the output produced between two looks at the stop token.
constexpr std::size_t kChunkSize = 1u << 20;
// In the header's size field, all bits set means that the size is not recorded and the stream must
// end with an end marker.
constexpr std::uint64_t kUnknownSize = UINT64_MAX;

std::string ErrnoReason(int error) {
  // An exhausted disk quota gets the same text as a full disk.
  if (error == ENOSPC || error == EDQUOT) return "disk full";
  return std::strerror(error);
}

std::string Quoted(const std::filesystem::path& path) {
  std::string quoted;
  quoted.reserve(path.native().size() + 2);
  quoted.append(1, '\'').append(path.native()).append(1, '\'');
  return quoted;
}

// An open file descriptor, closed on destruction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Returns the error of close(2), 0 on success.
  int Close() {
    // A negative number marks an empty holder, so closing twice, or after Release, does nothing.
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    // Forgotten even when close fails: the system may already have given the number to another
    // file, which a second close would hit.
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Fd OpenInput(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw LzmaError("", "cannot open input: " + ErrnoReason(errno));
  return Fd(fd);
}

std::uint64_t FileSize(const Fd& fd) {
  struct stat st {};
  // Zero stands for an unknown size, as for a pipe. The result is only the total shown to the
  // progress callback; no decision depends on it.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads until `buffer` is full or the input ends; returns the bytes read.
std::size_t ReadFull(const Fd& fd, std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  // A single read may return less than asked. Compress takes a partly filled buffer as the end of
  // the input, so the buffer has to be filled whenever more data exists.
  while (total < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + total, buffer.size() - total);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before any byte was read, so it is simply repeated.
      if (errno == EINTR) continue;
      throw LzmaError("", "cannot read input: " + ErrnoReason(errno));
    }
    total += static_cast<std::size_t>(n);
  }
  return total;
}

std::string RandomSuffix() {
  std::random_device device;
  const std::uint64_t value = (std::uint64_t{device()} << 32) | device();
  // Sixteen hex digits for the 64-bit value, plus the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// A file written under a temporary name beside its target and renamed onto it by Commit. Until
// then the target keeps its previous content; without Commit the temporary file is removed.
class TempOutput {
 public:
  explicit TempOutput(const std::filesystem::path& target) : target_(target), fd_(-1) {
    // Tries up to four names, attempts 0 to 3, and only a name that is already taken leads to
    // another try. Any other error throws at once.
    for (int attempt = 0; fd_.get() < 0; ++attempt) {
      temp_ = target_;
      temp_ += ".part-" + RandomSuffix();
      // O_EXCL makes the call fail on an existing file, so two writers of the same target cannot
      // share a temporary file.
      const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_.Reset(fd);
      } else if (errno != EEXIST || attempt == 3) {
        throw LzmaError("", "cannot create output: " + ErrnoReason(errno));
      }
    }
  }
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  ~TempOutput() {
    // After a commit the temporary name is gone, so there is nothing to remove.
    if (committed_) return;
    fd_.Close();
    ::unlink(temp_.c_str());
  }

  void Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw LzmaError("", "cannot write output: " + ErrnoReason(errno));
      }
      // A write may take only part of the bytes; the loop goes on with the rest.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }

  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // pwrite leaves the file position alone. A short write sets no errno, so it is reported as a
    // full disk.
    const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(bytes.size())) {
      throw LzmaError("", "cannot write output: " + ErrnoReason(n < 0 ? errno : ENOSPC));
    }
  }

  // Flushed to the device before the rename and the rename after it, so that a power loss
  // cannot leave a renamed but empty file under the target's name, nor lose the rename once
  // the output was recorded as unpacked.
  void Commit() {
    // Release leaves the destructor no descriptor to close, only the temporary name to remove if
    // the commit failed.
    const auto failure = platform::CommitFile(fd_.Release(), temp_, target_);
    if (!failure) {
      committed_ = true;
      return;
    }
    // The folder is flushed after the rename, so on this failure the target is already replaced
    // and the temporary name no longer exists. The error is still thrown, because the rename may
    // not survive a power loss.
    committed_ = failure->step == platform::FileFailure::Step::FlushFolder;
    const char* what = failure->step == platform::FileFailure::Step::Flush
                           ? "cannot write output: "
                           : "cannot replace output: ";
    throw LzmaError("", what + ErrnoReason(failure->error.value()));
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  Fd fd_;
  bool committed_ = false;
};

// Owns the coder's memory and frees it on every way out, exceptions included. A copy would free
// the same memory twice, hence no copying.
class LzmaStream {
 public:
  LzmaStream() = default;
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  ~LzmaStream() { lzma_end(&stream_); }
  lzma_stream* get() { return &stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

std::string CoderReason(lzma_ret result) {
  switch (result) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_OPTIONS_ERROR:
      return "unsupported coder options";
    case LZMA_DATA_ERROR:
      return "corrupt data";
    // liblzma returns this when it can make no progress. The loops here offer fresh output space
    // on each call, so the input must have run out.
    case LZMA_BUF_ERROR:
      return "truncated archive";
    default:
      return "liblzma error " + std::to_string(static_cast<int>(result));
  }
}

std::string DecodeFailure(lzma_ret result, std::uint64_t written, const LzmaHeader& header) {
  std::string reason = CoderReason(result);
  // A stream cut after 100 of 250 bytes reads "truncated archive: the stream ends after 100
  // decoded bytes of 250"; with no recorded size the message ends in "without an end marker".
  if (result == LZMA_BUF_ERROR) {
    reason += ": the stream ends after " + std::to_string(written) + " decoded bytes";
    reason += header.decodedSize ? " of " + std::to_string(*header.decodedSize)
                                 : " without an end marker";
  } else if (result == LZMA_DATA_ERROR) {
    reason += " after " + std::to_string(written) + " decoded bytes";
  }
  return reason;
}

// Yields the archive bytes after the ones already handed to the decoder; empty at the end.
using ChunkSource = std::function<std::span<const std::uint8_t>()>;

lzma_options_lzma DecoderOptions(const LzmaHeader& header) {
  lzma_options_lzma options{};
  options.dict_size = header.dictionarySize;
  options.lc = header.lc;
  options.lp = header.lp;
  options.pb = header.pb;
  // Accept an end marker right after a known size too: some writers add one anyway.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // With a known size the decoder stops at that count; with an unknown one it needs the end
  // marker.
  lzma_set_ext_size(options, header.decodedSize.value_or(kUnknownSize));
  return options;
}

// UINT64_MAX when liblzma cannot decode these options.
std::uint64_t DecoderUsage(const LzmaHeader& header) {
  lzma_options_lzma options = DecoderOptions(header);
  // The entry with LZMA_VLI_UNKNOWN ends the filter chain, as liblzma requires.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_decoder_memusage(filters);
}

// Small files (most of a game's) need no full-sized buffer; a lying size gets no bigger one.
std::size_t OutputBufferSize(const LzmaHeader& header) {
  // A size of 300 gives 300 bytes, while 5 GB or an unknown size gives 1 MiB. The floor of 1
  // leaves the decoder some output space when the header says 0 but a stream follows.
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(header.decodedSize.value_or(kChunkSize), 1, kChunkSize));
}

void InitDecoder(lzma_stream* stream, const LzmaHeader& header, std::uint64_t memoryLimit) {
  lzma_options_lzma options = DecoderOptions(header);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  const std::uint64_t usage = lzma_raw_decoder_memusage(filters);
  // Must come before the limit check, which would otherwise report this error value as a huge
  // memory need.
  if (usage == UINT64_MAX) throw LzmaError("", "unsupported coder options");
  // lzma_raw_decoder takes no memory limit, so the need is compared here, before anything is
  // allocated.
  if (usage > memoryLimit) {
    throw LzmaError("", "the decoder needs " + std::to_string(usage) +
                            " bytes for a dictionary of " + std::to_string(header.dictionarySize) +
                            " bytes, more than the memory limit of " + std::to_string(memoryLimit) +
                            " bytes");
  }
  if (const lzma_ret result = lzma_raw_decoder(stream, filters); result != LZMA_OK) {
    throw LzmaError("", CoderReason(result));
  }
}

// The bytes that `next` still yields.
std::uint64_t CountRest(const ChunkSource& next, const std::stop_token& stop) {
  std::uint64_t count = 0;
  for (std::span<const std::uint8_t> chunk = next(); !chunk.empty(); chunk = next()) {
    // The chunks are read only to be counted, for the trailing bytes in the report.
    count += chunk.size();
    if (stop.stop_requested()) throw LzmaCancelled("");
  }
  return count;
}

// Decodes the stream that follows the header; `first` is what is already at hand of it, and
// empty only when the input ends with the header. Returns the input left after the stream.
std::uint64_t DecodeStream(const LzmaHeader& header, std::span<const std::uint8_t> first,
                           const ChunkSource& next, TempOutput& out, std::uint64_t memoryLimit,
                           const std::stop_token& stop) {
  // A header of size 0 is a complete archive by itself; other writers leave out the stream.
  if (header.decodedSize == 0u && first.empty()) return 0;
  LzmaStream coder;
  lzma_stream* stream = coder.get();
  InitDecoder(stream, header, memoryLimit);

  std::vector<std::uint8_t> buffer(OutputBufferSize(header));
  stream->next_in = first.data();
  stream->avail_in = first.size();
  bool inputEnded = false;
  std::uint64_t written = 0;
  for (;;) {
    // Input is fetched only once the decoder has used up the last chunk, because a source may
    // reuse its buffer; in Decompress the next call overwrites the bytes that `first` points to.
    // After an empty chunk the source is not asked again.
    if (stream->avail_in == 0 && !inputEnded) {
      const std::span<const std::uint8_t> chunk = next();
      inputEnded = chunk.empty();
      stream->next_in = chunk.data();
      stream->avail_in = chunk.size();
    }
    // After the read too: a stop that came while it waited is not kept waiting for more work.
    if (stop.stop_requested()) throw LzmaCancelled("");
    stream->next_out = buffer.data();
    stream->avail_out = buffer.size();
    // LZMA_FINISH says that no more input will come, which turns a missing rest into
    // LZMA_BUF_ERROR.
    const lzma_ret result = lzma_code(stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
    const std::size_t produced = buffer.size() - stream->avail_out;
    // Written before the result is examined, since the call that ends the stream can also deliver
    // its last bytes.
    out.Write(std::span(buffer.data(), produced));
    written += produced;
    if (result == LZMA_STREAM_END) {
      // With 4 unread bytes in the current chunk and 10 more in the source, the result is 14.
      return stream->avail_in + (inputEnded ? 0 : CountRest(next, stop));
    }
    if (result != LZMA_OK) throw LzmaError("", DecodeFailure(result, written, header));
  }
}

void InitEncoder(lzma_stream* stream) {
  lzma_options_lzma options{};
  // The preset fills the whole structure; the assignments after it pin the values that matter
  // here, whatever the preset holds.
  lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT);
  // The dictionary size, lc, lp and pb must match what a default LzmaHeader writes, because the
  // decoder is set up from the header alone.
  options.dict_size = LzmaHeader::kDefaultDictionarySize;
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.mode = LZMA_MODE_NORMAL;
  options.nice_len = 32;
  options.mf = LZMA_MF_BT4;
  // Zero lets liblzma choose the search depth itself.
  options.depth = 0;
  options.ext_flags = 0;  // no end marker: the header carries the size
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (const lzma_ret result = lzma_raw_encoder(stream, filters); result != LZMA_OK) {
    throw LzmaError("", CoderReason(result));
  }
}

// Runs `operation`, turning every failure into an LzmaError that names `context`.
template <typename Operation>
auto WithContext(const std::string& context, Operation&& operation) {
  try {
    return std::forward<Operation>(operation)();
  } catch (const LzmaCancelled&) {
    // Kept as its own type and caught before its base class, so that callers can tell a stop from
    // a failure.
    throw LzmaCancelled(context);
  } catch (const LzmaError& error) {
    // Built from the bare reason, so an error's earlier context is replaced and not repeated.
    throw LzmaError(context, error.reason());
  } catch (const std::bad_alloc&) {
    throw LzmaError(context, "out of memory");
  } catch (const std::exception& error) {
    throw LzmaError(context, error.what());
  }
}

void Compress(const std::filesystem::path& in, const std::filesystem::path& out,
              const LzmaProgress& progress, const std::stop_token& stop) {
  const Fd input = OpenInput(in);
  const std::uint64_t total = FileSize(input);
  // Created after the input is open, so a missing input leaves no temporary file behind.
  TempOutput output(out);
  LzmaStream coder;
  lzma_stream* stream = coder.get();
  InitEncoder(stream);

  // Holds the header's place: the decoded size is known only after the whole input has been read.
  output.Write(LzmaHeader{}.Serialize());
  std::vector<std::uint8_t> inBuffer(kChunkSize);
  std::vector<std::uint8_t> outBuffer(kChunkSize);
  std::uint64_t consumed = 0;
  bool inputEnded = false;
  for (;;) {
    if (stream->avail_in == 0 && !inputEnded) {
      const std::size_t n = ReadFull(input, inBuffer);
      // A short read means the end. An input of exactly 1 MiB fills the first buffer, and a second
      // read of 0 bytes then ends it.
      inputEnded = n < inBuffer.size();
      consumed += n;
      stream->next_in = inBuffer.data();
      stream->avail_in = n;
      if (progress) progress(consumed, total);
    }
    if (stop.stop_requested()) throw LzmaCancelled("");
    stream->next_out = outBuffer.data();
    stream->avail_out = outBuffer.size();
    // Once the input has ended this stays LZMA_FINISH, and the calls go on until the encoder has
    // handed out everything it holds.
    const lzma_ret result = lzma_code(stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
    output.Write(std::span(outBuffer.data(), outBuffer.size() - stream->avail_out));
    if (result == LZMA_STREAM_END) break;
    if (result != LZMA_OK) throw LzmaError("", CoderReason(result));
  }
  // The size is what was actually read, even if the input changed after it was opened.
  LzmaHeader header;
  header.decodedSize = consumed;
  // Has the same length as the placeholder, so the stream behind it is untouched.
  output.WriteAt(0, header.Serialize());
  output.Commit();
}

LzmaDecodeReport Decompress(const std::filesystem::path& in, const std::filesystem::path& out,
                            std::uint64_t memoryLimit, const LzmaProgress& progress,
                            const std::stop_token& stop) {
  const Fd input = OpenInput(in);
  const std::uint64_t total = FileSize(input);
  std::vector<std::uint8_t> buffer(kChunkSize);
  std::uint64_t consumed = 0;
  const ChunkSource next = [&]() -> std::span<const std::uint8_t> {
    const std::size_t n = ReadFull(input, buffer);
    consumed += n;
    if (progress) progress(consumed, total);
    // The span points into the shared buffer and is valid until the next call. At the end of the
    // file it is empty, which is how DecodeStream learns of the end.
    return std::span(buffer.data(), n);
  };
  // The header is read with the start of the stream, whose first byte tells archives from
  // other files.
  const std::span<const std::uint8_t> start = next();
  // Parsed before the output is created, so a file that is not an archive causes no write. Parse
  // also refuses input shorter than a header, which the subspan below relies on.
  const LzmaHeader header = LzmaHeader::Parse(start);
  TempOutput output(out);
  LzmaDecodeReport report;
  report.trailingBytes =
      DecodeStream(header, start.subspan(LzmaHeader::kSize), next, output, memoryLimit, stop);
  output.Commit();
  return report;
}

LzmaDecodeReport DecompressInMemory(std::span<const std::uint8_t> archive,
                                    const std::filesystem::path& out, std::uint64_t memoryLimit,
                                    const std::stop_token& stop) {
  const LzmaHeader header = LzmaHeader::Parse(archive);
  TempOutput output(out);
  // The whole archive is passed as the first piece, so the source has nothing to add.
  const ChunkSource next = [] { return std::span<const std::uint8_t>(); };
  LzmaDecodeReport report;
  report.trailingBytes =
      DecodeStream(header, archive.subspan(LzmaHeader::kSize), next, output, memoryLimit, stop);
  output.Commit();
  return report;
}

}  // namespace

// The reason is also kept apart from the full message, so that WithContext can put another context
// in front of it.
LzmaError::LzmaError(const std::string& context, const std::string& reason)
    : std::runtime_error(context.empty() ? reason : context + ": " + reason), reason_(reason) {}

LzmaCancelled::LzmaCancelled(const std::string& context) : LzmaError(context, "cancelled") {}

std::vector<std::string> LzmaDecodeReport::Warnings() const {
  std::vector<std::string> warnings;
  // Extra bytes do not fail the decode; they are only reported.
  if (trailingBytes > 0) {
    warnings.push_back(std::to_string(trailingBytes) + (trailingBytes == 1 ? " byte" : " bytes") +
                       " after the end of the LZMA stream ignored");
  }
  return warnings;
}

LzmaHeader LzmaHeader::Parse(std::span<const std::uint8_t> bytes) {
  const auto notAnArchive = [](const std::string& detail) {
    return LzmaError("", "not an LZMA archive (" + detail + ")");
  };
  if (bytes.empty()) throw notAnArchive("empty file");
  if (bytes.size() < kSize) {
    throw notAnArchive("truncated header: " + std::to_string(bytes.size()) + " of " +
                       std::to_string(kSize) + " bytes");
  }
  const unsigned properties = bytes[0];
  // The byte packs (pb * 5 + lp) * 9 + lc with lc up to 8 and lp and pb up to 4, so 224 is the
  // highest value.
  if (properties >= 9 * 5 * 5) {
    throw notAnArchive("properties byte " + std::to_string(properties) + " is out of range");
  }
  // An LZMA stream begins with a zero byte, which makes this a cheap test for other files. Input
  // that ends with the header has no such byte and passes.
  if (bytes.size() > kSize && bytes[kSize] != 0) {
    throw notAnArchive("the stream starts with byte " + std::to_string(bytes[kSize]) + ", not 0");
  }
  std::uint64_t size = 0;
  // The size is stored lowest byte first, so the loop starts from the last byte.
  for (int i = 7; i >= 0; --i) size = (size << 8) | bytes[5 + i];
  if (size != kUnknownSize && size > static_cast<std::uint64_t>(INT64_MAX)) {
    throw notAnArchive("invalid decoded size " + std::to_string(size));
  }

  LzmaHeader header;
  // Undoes the packing: 93 gives lc = 93 % 9 = 3, lp = 10 % 5 = 0 and pb = 93 / 45 = 2.
  header.lc = static_cast<std::uint8_t>(properties % 9);
  header.lp = static_cast<std::uint8_t>(properties / 9 % 5);
  header.pb = static_cast<std::uint8_t>(properties / 45);
  // The properties byte can express larger sums, but liblzma does not support them, so the message
  // speaks of unsupported properties and not of a wrong file type.
  if (header.lc + header.lp > LZMA_LCLP_MAX) {
    throw LzmaError("", "unsupported properties lc=" + std::to_string(header.lc) +
                            " lp=" + std::to_string(header.lp) + ": lc + lp must not exceed 4");
  }
  header.dictionarySize = 0;
  // Lowest byte first as well: the bytes 0, 0, 128, 0 give 128 * 65536 = 8388608, or 8 MiB.
  for (int i = 3; i >= 0; --i) header.dictionarySize = (header.dictionarySize << 8) | bytes[1 + i];
  // An unknown size leaves the field without a value, which Serialize turns back into the all-ones
  // marker.
  if (size != kUnknownSize) header.decodedSize = size;
  return header;
}

std::uint8_t LzmaHeader::PropertiesByte() const {
  // The inverse of the split in Parse: lc 3, lp 0 and pb 2 give (2 * 5 + 0) * 9 + 3 = 93.
  return static_cast<std::uint8_t>((pb * 5 + lp) * 9 + lc);
}

std::array<std::uint8_t, LzmaHeader::kSize> LzmaHeader::Serialize() const {
  std::array<std::uint8_t, kSize> bytes{};
  bytes[0] = PropertiesByte();
  // Shifting by 0, 8, 16 and 24 bits writes the lowest byte first, the order Parse expects.
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<std::uint8_t>(dictionarySize >> (8 * i));
  const std::uint64_t size = decodedSize.value_or(kUnknownSize);
  for (int i = 0; i < 8; ++i) bytes[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return bytes;
}

void CompressFile(const std::filesystem::path& in, const std::filesystem::path& out,
                  const LzmaProgress& progress, std::stop_token stop) {
  WithContext("cannot compress " + Quoted(in) + " into " + Quoted(out),
              [&] { Compress(in, out, progress, stop); });
}

LzmaDecodeReport DecompressFile(const std::filesystem::path& in, const std::filesystem::path& out,
                                std::uint64_t memoryLimit, const LzmaProgress& progress,
                                std::stop_token stop) {
  return WithContext("cannot decompress " + Quoted(in) + " into " + Quoted(out),
                     [&] { return Decompress(in, out, memoryLimit, progress, stop); });
}

std::uint64_t DecodeMemory(std::span<const std::uint8_t> archive, std::uint64_t memoryLimit) {
  try {
    const LzmaHeader header = LzmaHeader::Parse(archive);
    // DecodeStream returns for such an archive before it creates a decoder or a buffer.
    if (header.decodedSize == 0u && archive.size() == LzmaHeader::kSize) return 0;
    const std::uint64_t usage = DecoderUsage(header);
    // Above the limit InitDecoder throws before it allocates, so the job counts as 0. Otherwise
    // the cost is the decoder plus the output buffer DecodeStream will create; the archive's own
    // bytes are not included.
    return usage > memoryLimit ? 0 : usage + OutputBufferSize(header);
  } catch (const LzmaError&) {
    // Input that does not parse costs nothing here; the decode itself fails on the same check and
    // reports the reason.
    return 0;
  }
}

LzmaDecodeReport DecompressBytes(std::span<const std::uint8_t> archive,
                                 const std::filesystem::path& out, std::uint64_t memoryLimit,
                                 std::stop_token stop) {
  return WithContext("cannot decode archive into " + Quoted(out),
                     [&] { return DecompressInMemory(archive, out, memoryLimit, stop); });
}

}  // namespace qorvale::codec
