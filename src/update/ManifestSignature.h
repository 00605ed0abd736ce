#pragma once

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Signed server manifests: the detached signature file beside "version.xml", the build's
// trusted keys, the check of a manifest's bytes against both, and the rule that keeps a
// device from going back to an older manifest.
//
// The signature file is a few lines of text; everything above its last line is what the key
// signs, so the key id, the times and the manifest's digest cannot be changed by a mirror:
//
//   qorvale manifest signature 1
//   key 0123456789abcdef
//   signed 2024-05-01T12:00:00Z
//   expires 2024-06-01T12:00:00Z      (optional)
//   ver 7
//   sha256 <64 hex digits: the manifest's bytes exactly as served>
//   ed25519 <base64 of the 64-byte signature over the lines above, newlines included>
namespace qorvale::manifest {

// Appended to the manifest's file name and address.
inline constexpr char kSignatureSuffix[] = ".sig";

using SignedTime = std::chrono::sys_seconds;

using PublicKeyBytes = std::array<std::uint8_t, 32>;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyHandle = std::unique_ptr<EVP_PKEY, KeyFree>;

// 16 hexadecimal digits: the start of the SHA-256 of the raw public key.
std::string KeyId(const PublicKeyBytes& publicKey);
// The raw public key in base64, as a trusted key entry holds it.
std::string PublicKeyText(const PublicKeyBytes& publicKey);
// "<key id>:<public key>", the form of one [update] trusted_keys entry.
std::string TrustedKeyEntry(const PublicKeyBytes& publicKey);

using Sha256Bytes = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal digits, as a signed manifest's `sha256` attributes hold them.
std::optional<Sha256Bytes> ParseSha256(std::string_view hex);

// "2024-05-01T12:00:00Z"; ParseSignedTime takes exactly that form (UTC, whole seconds).
std::string FormatSignedTime(SignedTime time);
std::optional<SignedTime> ParseSignedTime(std::string_view text);

class TrustedKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The keys a build accepts signatures from; several while a key is being rotated.
class TrustedKeys {
 public:
  struct Key {
    std::string id;
    PublicKeyBytes publicKey{};
    std::shared_ptr<EVP_PKEY> verifier;
  };

  // Entries of the form "<key id>:<public key>"; throws TrustedKeyError naming the entry
  // (counted from 1) and what is wrong with it.
  static TrustedKeys Parse(const std::vector<std::string>& entries);

  // No keys: manifests are taken unsigned, as before.
  bool empty() const { return keys_.empty(); }
  const Key* Find(std::string_view id) const;

 private:
  std::vector<Key> keys_;
};

// What a signature file states, all of it signed.
struct SignedStatement {
  std::string keyId;
  SignedTime signedAt{};
  std::optional<SignedTime> expires;
  std::int32_t ver = 0;  // the manifest's root `ver`
  std::array<std::uint8_t, 32> manifestSha256{};
};

class SigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The public half of an Ed25519 key; throws SigningError for any other kind of key.
PublicKeyBytes PublicKeyOf(EVP_PKEY* key);

// The signature file for `manifest` signed by the Ed25519 `privateKey`. Throws SigningError
// when the key is not Ed25519 or `expires` is not after `signedAt`.
std::string WriteSignature(std::string_view manifest, EVP_PKEY* privateKey, SignedTime signedAt,
                           std::optional<SignedTime> expires, std::int32_t ver);

enum class SignatureResult {
  Ok,
  Missing,     // no signature file came with the manifest
  Invalid,     // unreadable, not made by the key it names, or made over other bytes
  UnknownKey,  // made by a key this build does not trust (or no longer trusts)
  Expired,     // valid, but past the time its signer gave it
};

const char* ToString(SignatureResult result);

struct SignatureCheck {
  SignatureResult result = SignatureResult::Invalid;
  // Set when the signature is good (Ok or Expired).
  std::optional<SignedStatement> statement;
};

// Checks the manifest's bytes as received against the signature file received beside it
// (none: it was missing) with any of `keys`, at the device's time `now`.
SignatureCheck VerifySignature(std::string_view manifest, std::optional<std::string_view> signature,
                               const TrustedKeys& keys, SignedTime now);
// The same with the manifest's SHA-256 taken while it arrived (StreamDigest): the check is
// then the signature alone, whatever the manifest's size.
SignatureCheck VerifySignature(const std::array<std::uint8_t, 32>& manifestSha256,
                               std::optional<std::string_view> signature, const TrustedKeys& keys,
                               SignedTime now);

// The newest signed manifest a device has taken, kept in its stored settings.
struct AcceptedManifest {
  std::int32_t ver = 0;
  SignedTime signedAt{};
  bool operator==(const AcceptedManifest&) const = default;
};

enum class FreshnessResult {
  Fresh,
  Older,  // a lower `ver`, or the same `ver` signed earlier: a replay of an old manifest
};

const char* ToString(FreshnessResult result);

// Whether `incoming` may replace what the device last accepted (none: it has accepted
// no signed manifest yet). Once taken, `incoming` becomes the accepted manifest, also when
// its signed time is earlier than the one before it at a higher `ver`.
FreshnessResult CheckFreshness(const std::optional<AcceptedManifest>& accepted,
                               const SignedStatement& incoming);

}  // namespace qorvale::manifest
