#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qorvale::platform {

// A digest taken while bytes stream past (a download written to disk, a file copied), so that
// nothing is read twice. MD5 is what the manifests have always carried; SHA-256 is what a
// signed manifest vouches for.
class StreamDigest {
 public:
  enum class Kind { Md5, Sha256 };

  explicit StreamDigest(Kind kind);

  void Update(std::span<const std::uint8_t> bytes);
  void Update(std::string_view bytes);
  // Ends the digest: lower-case hexadecimal, as the manifests hold it. Once only.
  std::string Hex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// The SHA-256 of bytes held whole.
std::array<std::uint8_t, 32> Sha256Of(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal of `bytes`.
std::string HexOf(std::span<const std::uint8_t> bytes);

}  // namespace qorvale::platform
