/*
 * Wraps OpenSSL's digest functions in two forms: a running context fed piece by piece and ended by
 * Hex(), and a one-call SHA-256 for bytes already in memory. A failed start throws, so a
 * constructed object holds a started context.
 */
#include "platform/web/StreamDigest.h"

#include <stdexcept>

namespace qorvale::platform {

StreamDigest::StreamDigest(Kind kind) : context_(EVP_MD_CTX_new()) {
  const EVP_MD* md = kind == Kind::Md5 ? EVP_md5() : EVP_sha256();
  if (context_ == nullptr || EVP_DigestInit_ex(context_.get(), md, nullptr) != 1) {
    throw std::runtime_error("cannot start a digest");
  }
}

void StreamDigest::Update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

void StreamDigest::Update(std::string_view bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string StreamDigest::Hex() {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // This finalises the context, which then takes no more bytes; `size` becomes 16 for MD5 and 32
  // for SHA-256.
  EVP_DigestFinal_ex(context_.get(), digest, &size);
  return HexOf(std::span(digest, size));
}

std::array<std::uint8_t, 32> Sha256Of(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot take a SHA-256 digest");
  }
  return digest;
}

std::string HexOf(std::span<const std::uint8_t> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // High half first: 0xA7 gives 'a' (10) and then '7'.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace qorvale::platform
