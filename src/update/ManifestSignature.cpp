/*
 * Writes and checks detached Ed25519 signatures for manifests, and decides whether a newer
 * statement may replace an accepted one. WriteSignature builds the text lines, signs them and
 * appends the signature as the last line; ParseSignature takes the same lines back in the same
 * order, so the two must change together. Both VerifySignature overloads lead into VerifyWith,
 * which parses, finds the key, verifies the signed lines and then compares the manifest digest.
 * TrustedKeys::Parse has to build the key list beforehand. CheckFreshness is a separate step on
 * the resulting statement, and storing the accepted version is left to the caller.
 */
#include "update/ManifestSignature.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include <charconv>
#include <cstring>

#include "platform/web/StreamDigest.h"

namespace qorvale::manifest {

namespace {

constexpr std::string_view kMagic = "qorvale manifest signature 1";
// Two digits per byte, so an id covers the first 8 bytes of the digest.
constexpr std::size_t kKeyIdDigits = 16;
constexpr std::size_t kSignatureBytes = 64;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every started group of 3 bytes becomes 4 characters: 32 bytes give 44, 64 give 88.
// EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
std::string Base64(std::span<const std::uint8_t> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                  static_cast<int>(bytes.size()));
  return text;
}

// Exactly `N` bytes in canonical base64 (padding included), or none.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> FromBase64(std::string_view text) {
  // The length is checked before decoding, so the decoder cannot write past the fixed buffer
  // below.
  if (text.size() != 4 * ((N + 2) / 3)) {
    return std::nullopt;
  }
  // The decoder counts padding as zero bytes, so the buffer is rounded up to whole groups: 33
  // bytes for N = 32, 66 for N = 64. The copy below drops the surplus.
  std::array<std::uint8_t, 3 * ((N + 2) / 3)> decoded{};
  if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) != static_cast<int>(decoded.size())) {
    return std::nullopt;
  }
  std::array<std::uint8_t, N> bytes{};
  std::memcpy(bytes.data(), decoded.data(), N);
  // Re-encoding rejects stray bits and misplaced padding that the decoder lets through.
  if (Base64(bytes) != text) {
    return std::nullopt;
  }
  return bytes;
}

bool IsLowerHex(std::string_view text, std::size_t digits) {
  return text.size() == digits && text.find_first_not_of("0123456789abcdef") == text.npos;
}

std::optional<std::array<std::uint8_t, 32>> FromHex32(std::string_view text) {
  if (!IsLowerHex(text, 64)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> bytes{};
  // The from_chars results need no check, since IsLowerHex has already established 64 valid
  // digits. Each pair makes one byte: "0a" becomes 10.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
  }
  return bytes;
}

// The whole text must be the number: "7" and "-7" pass, while "", "07", "+7", "7 " and values
// beyond 32 bits give none. The empty test comes before the accesses to text[0].
std::optional<std::int32_t> FromDecimal(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      (text.size() > 1 && text[0] == '0') || text[0] == '+') {
    return std::nullopt;
  }
  return value;
}

// Reads the lines of a signature file one by one, each "<word> <value>".
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  // A line counts only when its newline is present; an unterminated rest is neither returned nor
  // consumed, and stays available through Peek.
  std::optional<std::string_view> Next() {
    const std::size_t end = rest_.find('\n');
    if (end == rest_.npos) {
      return std::nullopt;
    }
    const std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return line;
  }
  // The line is consumed even when the word does not match. The space after the word is required,
  // so "version 7" is not taken for "ver"; "ver " yields an empty value, which is left for the
  // field's parser to refuse.
  std::optional<std::string_view> Value(std::string_view word) {
    const auto line = Next();
    if (!line || !line->starts_with(word) || line->size() <= word.size() ||
        (*line)[word.size()] != ' ') {
      return std::nullopt;
    }
    return line->substr(word.size() + 1);
  }
  std::string_view Peek() const { return rest_; }
  // `whole` must be the text this reader was constructed with, otherwise the difference in sizes
  // means nothing.
  std::size_t Consumed(std::string_view whole) const { return whole.size() - rest_.size(); }

 private:
  std::string_view rest_;
};

// signedPart is a view into the text given to ParseSignature, so that text must outlive this
// struct; the statement holds its own copies.
struct ParsedSignature {
  SignedStatement statement;
  std::string_view signedPart;
  std::array<std::uint8_t, kSignatureBytes> signature{};
};

// Takes the fields in one fixed order and gives up at the first that is missing or malformed. The
// statement is merely a claim until Verifies has accepted signedPart.
std::optional<ParsedSignature> ParseSignature(std::string_view text) {
  Lines lines(text);
  ParsedSignature parsed;
  SignedStatement& s = parsed.statement;
  if (lines.Next() != kMagic) {
    return std::nullopt;
  }
  const auto key = lines.Value("key");
  // The second value is read only if the first was found, so a set signedAt implies a set key and
  // the dereference below is valid.
  const auto signedAt = key ? lines.Value("signed") : std::nullopt;
  if (!signedAt || !IsLowerHex(*key, kKeyIdDigits)) {
    return std::nullopt;
  }
  s.keyId = *key;
  const auto at = ParseSignedTime(*signedAt);
  if (!at) {
    return std::nullopt;
  }
  s.signedAt = *at;
  // The optional line is peeked at first, because Value would consume the "ver" line when there is
  // no expiry. Once the word is there, a bad time rejects the file instead of being treated as no
  // expiry.
  if (lines.Peek().starts_with("expires ")) {
    s.expires = ParseSignedTime(lines.Value("expires").value_or(""));
    if (!s.expires) {
      return std::nullopt;
    }
  }
  const auto ver = lines.Value("ver");
  const auto digest = ver ? lines.Value("sha256") : std::nullopt;
  const auto verNumber = ver ? FromDecimal(*ver) : std::nullopt;
  const auto sha = digest ? FromHex32(*digest) : std::nullopt;
  if (!verNumber || !sha) {
    return std::nullopt;
  }
  s.ver = *verNumber;
  s.manifestSha256 = *sha;
  // The signed bytes are cut from the received text, not rebuilt from the parsed fields. They run
  // through the newline after the sha256 line, exactly what WriteSignature signs.
  parsed.signedPart = text.substr(0, lines.Consumed(text));
  // The last line; its newline is optional, nothing may follow it.
  std::string_view last = lines.Peek();
  // Just one newline is removed; a second one or a carriage return would stay in the base64 text
  // and fail its length check.
  if (last.ends_with('\n')) {
    last.remove_suffix(1);
  }
  constexpr std::string_view kWord = "ed25519 ";
  if (!last.starts_with(kWord)) {
    return std::nullopt;
  }
  const auto signature = FromBase64<kSignatureBytes>(last.substr(kWord.size()));
  if (!signature) {
    return std::nullopt;
  }
  parsed.signature = *signature;
  return parsed;
}

// The digest argument is null because Ed25519 does its own hashing, and the message goes in with a
// single call because the algorithm takes it whole. Results are compared with 1 since OpenSSL
// reports errors with other values, including negative ones.
bool Verifies(EVP_PKEY* key, std::string_view message,
              const std::array<std::uint8_t, kSignatureBytes>& signature) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  return context != nullptr &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), Bytes(message).data(),
                          message.size()) == 1;
}

// The checks in order of cost; `digest` gives the manifest's SHA-256 once the signature is
// known to be good.
template <class Digest>
SignatureCheck VerifyWith(std::optional<std::string_view> signature, const TrustedKeys& keys,
                          SignedTime now, Digest&& digest) {
  if (!signature) {
    return {SignatureResult::Missing, std::nullopt};
  }
  std::optional<ParsedSignature> parsed = ParseSignature(*signature);
  if (!parsed) {
    return {SignatureResult::Invalid, std::nullopt};
  }
  // The id in the file selects the single key to try; the other keys are not attempted if that one
  // fails.
  const TrustedKeys::Key* key = keys.Find(parsed->statement.keyId);
  if (key == nullptr) {
    return {SignatureResult::UnknownKey, std::nullopt};
  }
  if (!Verifies(key->verifier.get(), parsed->signedPart, parsed->signature)) {
    return {SignatureResult::Invalid, std::nullopt};
  }
  // Reached only after the signature has passed, so a rejected file never costs a hash of the
  // manifest.
  const std::array<std::uint8_t, 32> manifestSha256 = digest();
  if (CRYPTO_memcmp(manifestSha256.data(), parsed->statement.manifestSha256.data(),
                    manifestSha256.size()) != 0) {
    return {SignatureResult::Invalid, std::nullopt};
  }
  // The expiry moment itself already counts as expired. An expired result still carries the
  // statement, so callers must look at the result and not just at whether a statement is set.
  const bool expired = parsed->statement.expires && now >= *parsed->statement.expires;
  return {expired ? SignatureResult::Expired : SignatureResult::Ok, std::move(parsed->statement)};
}

// Turns one configured entry into a usable key or throws an error that quotes the entry and its
// position.
TrustedKeys::Key ParseEntry(const std::string& entry, std::size_t number) {
  const auto fail = [&](const std::string& what) {
    return TrustedKeyError(fmt::format("trusted key {} (\"{}\"): {}", number, entry, what));
  };
  // Splits at the first colon; a further colon would end up in the key part and fail the base64
  // check.
  const std::size_t colon = entry.find(':');
  if (colon == entry.npos) {
    throw fail("expected \"<key id>:<public key>\"");
  }
  const std::string_view id = std::string_view(entry).substr(0, colon);
  if (!IsLowerHex(id, kKeyIdDigits)) {
    throw fail(fmt::format("the key id must be {} lower-case hexadecimal digits", kKeyIdDigits));
  }
  const auto raw = FromBase64<32>(std::string_view(entry).substr(colon + 1));
  if (!raw) {
    throw fail("the public key must be 32 bytes in base64, as `qorvale keygen` prints it");
  }
  // The id is recomputed from the key, so a mistyped id or a key pasted under another id is caught
  // at load time, not later as an unknown key.
  if (KeyId(*raw) != id) {
    throw fail(
        fmt::format("the key id does not belong to this public key (its id is {})", KeyId(*raw)));
  }
  EVP_PKEY* verifier =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size());
  if (verifier == nullptr) {
    throw fail("not an Ed25519 public key");
  }
  // Copies of a Key share the OpenSSL object, which is freed along with the last of them.
  return {std::string(id), *raw, std::shared_ptr<EVP_PKEY>(verifier, &EVP_PKEY_free)};
}

}  // namespace

// The result has to match what IsLowerHex accepts, since both signature files and trusted key
// entries are checked against that form.
std::string KeyId(const PublicKeyBytes& publicKey) {
  const auto digest = platform::Sha256Of(publicKey);
  return platform::HexOf(std::span(digest).first(kKeyIdDigits / 2));
}

std::string PublicKeyText(const PublicKeyBytes& publicKey) {
  return Base64(publicKey);
}

std::string TrustedKeyEntry(const PublicKeyBytes& publicKey) {
  return KeyId(publicKey) + ":" + PublicKeyText(publicKey);
}

std::optional<Sha256Bytes> ParseSha256(std::string_view hex) {
  return FromHex32(hex);
}

std::string FormatSignedTime(SignedTime time) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", time);
}

std::optional<SignedTime> ParseSignedTime(std::string_view text) {
  // 2024-05-01T12:00:00Z
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  // Reads a fixed-width number and requires that all of its characters are digits. The sign test
  // is needed because from_chars accepts a minus: "-5" in a two-character field would otherwise
  // parse. For the example above, field(5, 2) reads "05" as 5.
  const auto field = [&](std::size_t at, std::size_t digits) -> std::optional<int> {
    int value = 0;
    const char* end = text.data() + at + digits;
    const auto result = std::from_chars(text.data() + at, end, value);
    if (result.ec != std::errc() || result.ptr != end || text[at] == '-' || text[at] == '+') {
      return std::nullopt;
    }
    return value;
  };
  const auto year = field(0, 4);
  const auto month = field(5, 2);
  const auto day = field(8, 2);
  const auto hour = field(11, 2);
  const auto minute = field(14, 2);
  const auto second = field(17, 2);
  // Month and day ranges are left to date.ok() below. A leap second written as 60 is refused.
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Catches dates that fit the pattern but do not exist, such as 2023-02-29 or month 13.
  if (!date.ok()) {
    return std::nullopt;
  }
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

// Stops at the first bad entry by throwing, so a partly filled list is never returned.
TrustedKeys TrustedKeys::Parse(const std::vector<std::string>& entries) {
  TrustedKeys keys;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Key key = ParseEntry(entries[i], i + 1);
    // Ids must be unique because Find returns the first match, and a second key under the same id
    // would never be used.
    if (keys.Find(key.id) != nullptr) {
      throw TrustedKeyError(
          fmt::format("trusted key {}: key id {} is listed twice", i + 1, key.id));
    }
    keys.keys_.push_back(std::move(key));
  }
  return keys;
}

// The pointer refers into this object's vector, so it is valid only while the TrustedKeys it came
// from exists unchanged. An unknown id gives null.
const TrustedKeys::Key* TrustedKeys::Find(std::string_view id) const {
  for (const Key& key : keys_) {
    if (key.id == id) {
      return &key;
    }
  }
  return nullptr;
}

PublicKeyBytes PublicKeyOf(EVP_PKEY* key) {
  PublicKeyBytes raw{};
  std::size_t size = raw.size();
  // The type is checked first because other key types, X25519 for one, also have 32-byte raw
  // public keys and would pass the size test. `size` goes in as the buffer's capacity and comes
  // back as the length written.
  if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519 ||
      EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) {
    throw SigningError("not an Ed25519 key");
  }
  return raw;
}

std::string WriteSignature(std::string_view manifest, EVP_PKEY* privateKey, SignedTime signedAt,
                           std::optional<SignedTime> expires, std::int32_t ver) {
  // Deriving the id also rejects a null or non-Ed25519 key before any text is built.
  const std::string keyId = KeyId(PublicKeyOf(privateKey));
  // Equal times are refused too: such a manifest would be expired from the moment it was signed.
  if (expires && *expires <= signedAt) {
    throw SigningError(fmt::format("the expiry {} is not after the signed time {}",
                                   FormatSignedTime(*expires), FormatSignedTime(signedAt)));
  }
  // These lines are the signed message, so their order, spacing and final newline must match what
  // ParseSignature expects.
  std::string text =
      fmt::format("{}\nkey {}\nsigned {}\n", kMagic, keyId, FormatSignedTime(signedAt));
  if (expires) {
    text += fmt::format("expires {}\n", FormatSignedTime(*expires));
  }
  text +=
      fmt::format("ver {}\nsha256 {}\n", ver, platform::HexOf(platform::Sha256Of(Bytes(manifest))));

  std::array<std::uint8_t, kSignatureBytes> signature{};
  std::size_t size = signature.size();
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  if (context == nullptr ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, privateKey) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size, Bytes(text).data(), text.size()) !=
          1 ||
      size != signature.size()) {
    throw SigningError("cannot sign with this key");
  }
  // The text must be returned exactly as it was signed; altering a character after this point
  // would make verification fail.
  return text + "ed25519 " + Base64(signature) + "\n";
}

const char* ToString(SignatureResult result) {
  switch (result) {
    case SignatureResult::Ok:
      return "signature good";
    case SignatureResult::Missing:
      return "signature missing";
    case SignatureResult::Invalid:
      return "signature invalid";
    case SignatureResult::UnknownKey:
      return "unknown key";
    case SignatureResult::Expired:
      return "manifest expired";
  }
  // Reached only for a value outside the enumerators, which is then reported as invalid.
  return "signature invalid";
}

SignatureCheck VerifySignature(std::string_view manifest, std::optional<std::string_view> signature,
                               const TrustedKeys& keys, SignedTime now) {
  // The signature first: it is cheap, the manifest's digest is not.
  return VerifyWith(signature, keys, now, [&] { return platform::Sha256Of(Bytes(manifest)); });
}

// The caller's digest must cover the same bytes it goes on to use as the manifest, because here it
// is only compared with the signed one.
SignatureCheck VerifySignature(const std::array<std::uint8_t, 32>& manifestSha256,
                               std::optional<std::string_view> signature, const TrustedKeys& keys,
                               SignedTime now) {
  return VerifyWith(signature, keys, now, [&] { return manifestSha256; });
}

const char* ToString(FreshnessResult result) {
  return result == FreshnessResult::Fresh ? "manifest fresh"
                                          : "manifest older than the one installed";
}

// `ver` decides first and the signed time only breaks ties. With version 7 signed at 12:00
// accepted, version 6 is older whatever its time, version 7 signed at 11:00 is older, and version
// 8 signed at 11:00 is fresh. An identical version and time is fresh, so the same manifest can be
// taken again.
FreshnessResult CheckFreshness(const std::optional<AcceptedManifest>& accepted,
                               const SignedStatement& incoming) {
  if (!accepted) {
    return FreshnessResult::Fresh;
  }
  const bool older = incoming.ver < accepted->ver ||
                     (incoming.ver == accepted->ver && incoming.signedAt < accepted->signedAt);
  return older ? FreshnessResult::Older : FreshnessResult::Fresh;
}

}  // namespace qorvale::manifest
