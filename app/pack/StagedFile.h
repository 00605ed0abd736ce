#pragma once

#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/pack/ContentPacker.h"

// The packer's outputs one file at a time: written under a temporary name beside the target,
// digested as they are copied, renamed into place at the commit.
namespace qorvale::app::pack {

namespace fs = std::filesystem;

std::string ErrnoText(int error);

std::string Quoted(const fs::path& path);

class Md5 {
 public:
  Md5() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1) {
      throw PackError("cannot start an MD5 digest");
    }
  }
  void Update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
  }
  // 32 lower-case hexadecimal digits, as the manifests hold them.
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
      hex += fmt::format("{:02x}", digest[i]);
    }
    return hex;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

std::string Md5Of(std::string_view text);

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  // Flushes to the device and closes; a file renamed into place afterwards is complete.
  void SyncAndClose(const fs::path& path) {
    const int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      throw PackError("cannot write " + Quoted(path) + ": " + ErrnoText(errno));
    }
  }

 private:
  int fd_;
};

bool Cancelled(const std::atomic<bool>* cancel);

[[noreturn]] void ThrowCancelled();

// An output under a temporary name beside its target. Commit renames it into place; otherwise
// the temporary file is removed.
class StagedFile {
 public:
  explicit StagedFile(fs::path target);
  StagedFile(StagedFile&& other) noexcept
      : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile() {
    if (!temp_.empty()) {
      ::unlink(temp_.c_str());
    }
  }

  const fs::path& temp() const { return temp_; }
  const fs::path& target() const { return target_; }

  // The rename is flushed to the device too: the manifests go last, and must not outlive
  // the files they name after a power loss.
  void Commit();

 private:
  fs::path target_;
  fs::path temp_;
};

void WriteText(const StagedFile& staged, std::string_view text);

struct Copied {
  std::string md5;     // of the bytes read
  std::string sha256;  // the same, when asked for (a signed manifest carries it)
  std::uint64_t bytes = 0;
};

// Copies `from` into the staged file, scrambling with `key` unless it is empty. The chunks are a
// whole number of key lengths long, so every chunk starts at the key's first byte.
Copied CopyInto(const fs::path& from, const StagedFile& to, std::span<const std::uint8_t> key,
                const std::atomic<bool>* cancel, bool withSha256 = false);

Copied HashFile(const fs::path& path, bool withSha256 = false);

bool IsHex(std::string_view text, std::size_t length);

// Temporary files of a run that was killed before it could clean up.
std::size_t RemoveLeftovers(const fs::path& folder);

}  // namespace qorvale::app::pack
