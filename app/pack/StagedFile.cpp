/*
 * Copies, digests, scrambles and replaces files without exposing a half-written target. A
 * StagedFile first creates an empty temporary file next to its target; CopyInto or WriteText fills
 * it by path and flushes it, and Commit renames it. That order matters, since Commit puts in place
 * whatever the temporary file holds. A killed run leaves temporary files behind, which
 * RemoveLeftovers finds by the form of their names, so the naming in the constructor and the
 * pattern in IsLeftover must change together.
 */
#include "app/pack/StagedFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "core/Scramble.h"
#include "platform/files/AtomicFile.h"
#include "platform/web/StreamDigest.h"

namespace qorvale::app::pack {

namespace {

constexpr std::size_t kChunkSize = 1u << 20;

// MD5 always, SHA-256 when asked, over the same pass.
class Digests {
 public:
  explicit Digests(bool withSha256) {
    if (withSha256) {
      sha256_.emplace(platform::StreamDigest::Kind::Sha256);
    }
  }
  void Update(std::span<const std::uint8_t> bytes) {
    md5_.Update(bytes);
    if (sha256_) {
      sha256_->Update(bytes);
    }
  }
  void Finish(Copied& copied) {
    copied.md5 = md5_.Hex();
    if (sha256_) {
      copied.sha256 = sha256_->Hex();
    }
  }

 private:
  Md5 md5_;
  std::optional<platform::StreamDigest> sha256_;
};

void WriteAll(const Fd& fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk.
      throw PackError("cannot write " + Quoted(path) + ": " + ErrnoText(n < 0 ? errno : ENOSPC));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

Fd OpenForWriting(const fs::path& path) {
  // Without O_CREAT the file must exist already, as the StagedFile constructor makes it. O_TRUNC
  // lets a staged file be written again from the start.
  Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) {
    throw PackError("cannot write " + Quoted(path) + ": " + ErrnoText(errno));
  }
  return fd;
}

// Temporary files of a run that was killed before it could clean up.
bool IsLeftover(std::string_view name) {
  constexpr std::string_view kPart = ".part-";
  // A temporary file may have a temporary name of its own: a .part- ending with its 16 digits is
  // cut off, and what remains must still end in .pack- and 16 digits. A name with .part- alone is
  // therefore not a leftover.
  if (name.size() > kPart.size() + 16 &&
      name.substr(name.size() - 16 - kPart.size(), kPart.size()) == kPart &&
      IsHex(name.substr(name.size() - 16), 16)) {
    name.remove_suffix(16 + kPart.size());
  }
  constexpr std::string_view kPack = ".pack-";
  return name.size() > kPack.size() + 16 &&
         name.substr(name.size() - 16 - kPack.size(), kPack.size()) == kPack &&
         IsHex(name.substr(name.size() - 16), 16);
}

}  // namespace

std::string ErrnoText(int error) {
  return error == ENOSPC || error == EDQUOT ? "disk full" : std::strerror(error);
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

std::string Md5Of(std::string_view text) {
  Md5 md5;
  md5.Update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return md5.Hex();
}

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load();
}

[[noreturn]] void ThrowCancelled() {
  // The message is true only while nothing has been committed, so this must not be called after
  // the first Commit.
  throw PackError("interrupted; nothing was replaced");
}

StagedFile::StagedFile(fs::path target) : target_(std::move(target)) {
  fs::create_directories(target_.parent_path());
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    temp_ = target_;
    temp_ += fmt::format(".pack-{:08x}{:08x}", random(), random());
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    // Only a name already taken is worth another try, four attempts in all.
    if (errno != EEXIST || attempt == 3) {
      // Saved first, as the calls below may change errno.
      const int error = errno;
      temp_.clear();
      throw PackError("cannot create " + Quoted(target_) + ": " + ErrnoText(error));
    }
  }
}

void StagedFile::Commit() {
  const auto failure = platform::CommitFile(temp_, target_);
  // A failed folder flush comes after the rename, so the temporary name is gone and the destructor
  // must not unlink it, though the failure is still thrown. After a failure in another step temp_
  // stays set and the destructor removes the file.
  if (!failure || failure->step == platform::FileFailure::Step::FlushFolder) {
    temp_.clear();  // renamed
  }
  if (failure) {
    throw PackError("cannot replace " + Quoted(target_) + ": " + failure->error.message());
  }
}

void WriteText(const StagedFile& staged, std::string_view text) {
  Fd fd = OpenForWriting(staged.temp());
  WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
           staged.target());
  fd.SyncAndClose(staged.target());
}

Copied CopyInto(const fs::path& from, const StagedFile& to, std::span<const std::uint8_t> key,
                const std::atomic<bool>* cancel, bool withSha256) {
  const Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    throw PackError("cannot read " + Quoted(from) + ": " + ErrnoText(errno));
  }
  Fd out = OpenForWriting(to.temp());
  // Rounded down to whole keys: a 7-byte key gives 149796 * 7 = 1048572 bytes. The key must be no
  // longer than kChunkSize, or the chunk would be 0.
  const std::size_t chunk = key.empty() ? kChunkSize : kChunkSize / key.size() * key.size();
  std::vector<std::uint8_t> buffer(chunk);
  Digests digests(withSha256);
  Copied copied;
  for (;;) {
    if (Cancelled(cancel)) {
      ThrowCancelled();
    }
    std::size_t filled = 0;
    // read may return less than asked, so the chunk is filled in a loop; a short chunk in the
    // middle would be taken for the end of the file.
    while (filled < chunk) {
      const ssize_t n = ::read(in.get(), buffer.data() + filled, chunk - filled);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        throw PackError("cannot read " + Quoted(from) + ": " + ErrnoText(errno));
      }
      if (n == 0) {
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    const std::span<std::uint8_t> bytes(buffer.data(), filled);
    digests.Update(bytes);
    if (!key.empty()) {
      scramble::ScrambleBytes(bytes, key);
    }
    WriteAll(out, bytes, to.target());
    copied.bytes += filled;
    // A file of exactly two chunks takes a third round with 0 bytes, which writes nothing and ends
    // the loop.
    if (filled < chunk) {
      break;
    }
  }
  out.SyncAndClose(to.target());
  digests.Finish(copied);
  return copied;
}

Copied HashFile(const fs::path& path, bool withSha256) {
  const Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    throw PackError("cannot read " + Quoted(path) + ": " + ErrnoText(errno));
  }
  std::vector<std::uint8_t> buffer(kChunkSize);
  Digests digests(withSha256);
  Copied hashed;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      throw PackError("cannot read " + Quoted(path) + ": " + ErrnoText(errno));
    }
    if (n == 0) {
      break;
    }
    digests.Update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    hashed.bytes += static_cast<std::uint64_t>(n);
  }
  digests.Finish(hashed);
  return hashed;
}

bool IsHex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::size_t RemoveLeftovers(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return 0;
  }
  // Collected first and removed afterwards, so the walk does not run over folders that are
  // changing. Staged files still in use match too, so this must not run beside them.
  std::vector<fs::path> leftovers;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && IsLeftover(it->path().filename().string())) {
      leftovers.push_back(it->path());
    }
  }
  std::size_t removed = 0;
  for (const fs::path& leftover : leftovers) {
    // A file that cannot be removed is passed over and not counted.
    removed += fs::remove(leftover, ec) ? 1 : 0;
  }
  return removed;
}

}  // namespace qorvale::app::pack
