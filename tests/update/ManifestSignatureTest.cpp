/*
 * Exercises the chain that decides whether an update manifest is accepted. WriteSignature signs
 * the manifest text with an Ed25519 key, TrustedKeys::Parse turns configured entries into a key
 * set, VerifySignature checks text and signature against that set at a given time, and
 * CheckFreshness compares the signed statement with the one accepted before. Keys are generated
 * anew, but the times are fixed and passed in, so the results do not depend on the clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/web/StreamDigest.h"
#include "update/ManifestModel.h"
#include "update/ManifestSignature.h"

namespace qorvale::manifest {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The key that OpenSSL returns belongs to the caller, so it goes straight into a KeyHandle. The
// two null arguments select the default library context and properties.
KeyHandle NewKey() {
  return KeyHandle(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

// Gives the "<key id>:<public key>" text that TrustedKeys::Parse takes, built from the public half
// of the key.
std::string Entry(const KeyHandle& key) {
  return TrustedKeyEntry(PublicKeyOf(key.get()));
}

// Changes the first match only, so replacing "\n" with "\r\n" alters a single line end. A missing
// match fails the test, because the case would otherwise run on unchanged input and prove nothing.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Builds a manifest with one file, where only the root ver and the md5 vary. With 7 for the root
// and 3 for the file, the two ver attributes differ in the text, so a case can change one without
// touching the other.
std::string ManifestText(std::int32_t ver, const std::string& md5) {
  Manifest m;
  m.root.ver = ver;
  m.root.url = "http://cdn.test/res/";
  FileEntry lua;
  lua.name = "lua";
  lua.zip = 1;
  lua.md5 = md5;
  lua.size = 120;
  lua.ver = 3;
  lua.sha256 = std::string(64, 'a');
  lua.sha256zip = std::string(64, 'b');
  m.files = {lua};
  return WriteManifest(m);
}

const SignedTime kSigned = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 12h;
// Noon UTC on 1 May plus 30 days is noon on 31 May, the date the text checks below look for. It
// must stay after kSigned, since objects in one source file are initialised in order of
// definition.
const SignedTime kExpires = kSigned + std::chrono::days(30);

// GoogleTest builds a new fixture for each test, so no key is shared between tests. The cases
// trust keyA, keyB or both; stranger signs but is never put in a trusted list.
class ManifestSignatureTest : public ::testing::Test {
 protected:
  KeyHandle keyA = NewKey();
  KeyHandle keyB = NewKey();
  KeyHandle stranger = NewKey();
  std::string manifest = ManifestText(7, "0123456789abcdef0123456789abcdef");
  // Members are initialised in the order they are declared, and this one reads keyA and manifest,
  // so it has to come after both.
  std::string signature = WriteSignature(manifest, keyA.get(), kSigned, kExpires, 7);
};

TEST_F(ManifestSignatureTest, AGoodSignatureStatesWhatWasSigned) {
  // The signer is listed second, so a check that tried only the first trusted key would fail here.
  const auto keys = TrustedKeys::Parse({Entry(keyB), Entry(keyA)});
  const SignatureCheck check = VerifySignature(manifest, signature, keys, kSigned + 1h);
  ASSERT_EQ(check.result, SignatureResult::Ok);
  // Stops the test before an empty statement is dereferenced below.
  ASSERT_TRUE(check.statement);
  EXPECT_EQ(check.statement->keyId, KeyId(PublicKeyOf(keyA.get())));
  EXPECT_EQ(check.statement->signedAt, kSigned);
  EXPECT_EQ(check.statement->expires, kExpires);
  EXPECT_EQ(check.statement->ver, 7);
  // Pins the exact text of the time lines: one field to a line, UTC with a closing Z.
  EXPECT_THAT(signature,
              HasSubstr("\nsigned 2024-05-01T12:00:00Z\nexpires 2024-05-31T12:00:00Z\n"));

  const std::string forever = WriteSignature(manifest, keyA.get(), kSigned, std::nullopt, 7);
  // With no expiry given, the signature still holds 3650 days after signing.
  const SignatureCheck noExpiry =
      VerifySignature(manifest, forever, keys, kSigned + std::chrono::days(3650));
  EXPECT_EQ(noExpiry.result, SignatureResult::Ok);
  EXPECT_EQ(noExpiry.statement->expires, std::nullopt);
}

// What a mirror or a man in the middle can do to a manifest and its signature, and what the
// check makes of it.
TEST_F(ManifestSignatureTest, Attacks) {
  const std::string idA = KeyId(PublicKeyOf(keyA.get()));
  const std::string idB = KeyId(PublicKeyOf(keyB.get()));
  // Same ver, different md5: its signature is genuine but covers another text, which must not
  // carry over to manifest.
  const std::string other = ManifestText(7, "ffffffffffffffffffffffffffffffff");
  const std::string otherSignature = WriteSignature(other, keyA.get(), kSigned, kExpires, 7);
  const std::string byStranger = WriteSignature(manifest, stranger.get(), kSigned, kExpires, 7);
  const std::string signedByB = WriteSignature(manifest, keyB.get(), kSigned, kExpires, 7);
  // Runs to the end of the text, newline included, so whatever replaces it has to end in a newline
  // as well. The replacement used below has 86 letters and "==", the base64 length of a 64-byte
  // Ed25519 signature, so only its value is wrong and not its shape.
  const std::string lastLine = signature.substr(signature.rfind("ed25519 "));
  // The manifest is signed byte for byte: an added space, one CRLF or a dropped final newline
  // makes it Invalid, although the XML would mean the same. The signature text is just as strict
  // about CRLF and trailing text, with one exception: the newline after its last line may be
  // absent.
  const struct {
    const char* what;
    std::string manifest;
    // Unset stands for no signature at all and gives Missing. An empty text is a signature that
    // cannot be read and gives Invalid.
    std::optional<std::string> signature;
    // The key id named in the signature is looked up in this list. An id that is not listed gives
    // UnknownKey, while an id swapped for another listed key finds that key, whose check then
    // fails with Invalid.
    std::vector<std::string> trusted;
    // The expiry is exclusive: one second before kExpires is still Ok, and kExpires itself is
    // Expired.
    SignedTime now;
    SignatureResult expected;
  } cases[] = {
      {"signed and good", manifest, signature, {Entry(keyA)}, kSigned, SignatureResult::Ok},
      {"signature missing",
       manifest,
       std::nullopt,
       {Entry(keyA)},
       kSigned,
       SignatureResult::Missing},
      {"empty signature file", manifest, "", {Entry(keyA)}, kSigned, SignatureResult::Invalid},
      {"unknown key", manifest, signature, {Entry(keyB)}, kSigned, SignatureResult::UnknownKey},
      {"new key during a rotation",
       manifest,
       signedByB,
       {Entry(keyA), Entry(keyB)},
       kSigned,
       SignatureResult::Ok},
      {"key rotated out", manifest, signature, {Entry(keyB)}, kSigned, SignatureResult::UnknownKey},
      {"one attribute changed",
       Replace(manifest, "ver=\"3\"", "ver=\"4\""),
       signature,
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"root ver changed",
       Replace(manifest, "ver=\"7\"", "ver=\"8\""),
       signature,
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"a space added",
       Replace(manifest, "<file ", "<file  "),
       signature,
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"final newline dropped",
       manifest.substr(0, manifest.size() - 1),
       signature,
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"line ends rewritten",
       Replace(manifest, "\n", "\r\n"),
       signature,
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"valid signature over another manifest",
       manifest,
       otherSignature,
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"signed time moved on",
       manifest,
       Replace(signature, "signed 2024-05-01T12:00:00Z", "signed 2024-05-02T12:00:00Z"),
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"expiry moved on",
       manifest,
       Replace(signature, "expires 2024-05-31", "expires 2034-05-31"),
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"expiry removed",
       manifest,
       Replace(signature, "expires 2024-05-31T12:00:00Z\n", ""),
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"ver in the signature changed",
       manifest,
       Replace(signature, "\nver 7\n", "\nver 9\n"),
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"key id swapped for another trusted key",
       manifest,
       Replace(signature, idA, idB),
       {Entry(keyA), Entry(keyB)},
       kSigned,
       SignatureResult::Invalid},
      {"an untrusted key's signature naming a trusted key",
       manifest,
       Replace(byStranger, KeyId(PublicKeyOf(stranger.get())), idA),
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"signature bytes changed",
       manifest,
       Replace(signature, lastLine, "ed25519 " + std::string(86, 'A') + "==\n"),
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"signature truncated",
       manifest,
       signature.substr(0, signature.size() - 10),
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"text after the signature",
       manifest,
       signature + "key " + idA + "\n",
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"signature file with CRLF",
       manifest,
       Replace(signature, "\n", "\r\n"),
       {Entry(keyA)},
       kSigned,
       SignatureResult::Invalid},
      {"no newline after the signature",
       manifest,
       signature.substr(0, signature.size() - 1),
       {Entry(keyA)},
       kSigned,
       SignatureResult::Ok},
      {"just before expiry",
       manifest,
       signature,
       {Entry(keyA)},
       kExpires - 1s,
       SignatureResult::Ok},
      {"expired", manifest, signature, {Entry(keyA)}, kExpires, SignatureResult::Expired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto keys = TrustedKeys::Parse(c.trusted);
    // The view points into the string held by the case, which outlives the call. Naming the
    // optional type gives both branches of the conditional a common type.
    const SignatureCheck check = VerifySignature(
        c.manifest, c.signature ? std::optional<std::string_view>(*c.signature) : std::nullopt,
        keys, c.now);
    EXPECT_EQ(check.result, c.expected) << ToString(check.result);
    const std::string& bytes = c.manifest;
    // The second overload takes a digest in place of the text, for callers that hash the bytes
    // while they arrive. It has to give the same result in every row.
    const auto digest = platform::Sha256Of(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(
        VerifySignature(digest,
                        c.signature ? std::optional<std::string_view>(*c.signature) : std::nullopt,
                        keys, c.now)
            .result,
        c.expected)
        << "with the digest taken on arrival";
    // Expired still carries a statement, because the signature itself held and only the time ran
    // out. The other failures must leave it empty, so that no caller reads values that were not
    // verified.
    const bool good = c.expected == SignatureResult::Ok || c.expected == SignatureResult::Expired;
    EXPECT_EQ(check.statement.has_value(), good);
  }
}

TEST_F(ManifestSignatureTest, ReasonsAsTheLogShowsThem) {
  // The wording is pinned for both enums, so a changed phrase has to be changed here too.
  EXPECT_STREQ(ToString(SignatureResult::Missing), "signature missing");
  EXPECT_STREQ(ToString(SignatureResult::Invalid), "signature invalid");
  EXPECT_STREQ(ToString(SignatureResult::UnknownKey), "unknown key");
  EXPECT_STREQ(ToString(SignatureResult::Expired), "manifest expired");
  EXPECT_STREQ(ToString(FreshnessResult::Older), "manifest older than the one installed");
}

TEST_F(ManifestSignatureTest, SigningRefusesWhatCouldNotVerify) {
  // As the expiry is exclusive, a manifest that expires at its signing time would be expired from
  // the start.
  EXPECT_THROW(WriteSignature(manifest, keyA.get(), kSigned, kSigned, 7), SigningError)
      << "an expiry at the signed time";
  // A working key of the wrong type. The assertion below makes sure that the refusal is about the
  // type and not about a null key.
  const KeyHandle ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  ASSERT_NE(ec, nullptr);
  EXPECT_THROW(WriteSignature(manifest, ec.get(), kSigned, std::nullopt, 7), SigningError);
}

// The ver decides first and the signing time only breaks a tie: 8 signed an hour before the
// accepted 7 is Fresh, and 6 signed a day after it is Older. An equal ver with an equal time
// passes, so meeting the installed manifest again is no rollback.
TEST(FreshnessTest, AnOlderManifestIsRefused) {
  const SignedTime t = kSigned;
  const struct {
    const char* what;
    // Unset when no signed manifest has been accepted yet; there is nothing to be older than.
    std::optional<AcceptedManifest> accepted;
    std::int32_t ver;
    SignedTime signedAt;
    FreshnessResult expected;
  } cases[] = {
      {"first signed manifest", std::nullopt, 1, t, FreshnessResult::Fresh},
      {"higher ver", AcceptedManifest{7, t}, 8, t, FreshnessResult::Fresh},
      {"higher ver signed earlier", AcceptedManifest{7, t}, 8, t - 1h, FreshnessResult::Fresh},
      {"same manifest again", AcceptedManifest{7, t}, 7, t, FreshnessResult::Fresh},
      {"same ver signed later", AcceptedManifest{7, t}, 7, t + 1s, FreshnessResult::Fresh},
      {"same ver signed earlier", AcceptedManifest{7, t}, 7, t - 1s, FreshnessResult::Older},
      {"rollback to a lower ver", AcceptedManifest{7, t}, 6, t + 24h, FreshnessResult::Older},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignedStatement incoming;
    incoming.ver = c.ver;
    incoming.signedAt = c.signedAt;
    EXPECT_EQ(CheckFreshness(c.accepted, incoming), c.expected);
  }
}

TEST(TrustedKeysTest, BadEntriesSayWhatIsWrong) {
  const KeyHandle key = NewKey();
  const std::string good = Entry(key);
  // Splits a good entry at the colon, so that the bad ones can be put together from genuine halves
  // and go wrong in one place.
  const std::string id = good.substr(0, good.find(':'));
  const std::string publicKey = good.substr(good.find(':') + 1);
  // The temporary key lives until the end of this statement, long enough for its public half to be
  // read.
  const std::string otherId = KeyId(PublicKeyOf(NewKey().get()));
  // Entries are counted from 1 in the messages, and the second of two equal entries is the one
  // blamed. A 32-byte key takes 44 base64 characters: one row is a character short, one is four
  // too long, and one has the right length but characters outside the alphabet.
  const struct {
    std::vector<std::string> entries;
    std::string message;
  } cases[] = {
      {{"no colon at all"},
       "trusted key 1 (\"no colon at all\"): expected \"<key id>:<public key>\""},
      {{good, ":" + publicKey}, "trusted key 2"},
      {{"ABCDEF0123456789:" + publicKey}, "the key id must be 16 lower-case hexadecimal digits"},
      {{id + ":" + publicKey.substr(1)}, "the public key must be 32 bytes in base64"},
      {{id + ":" + publicKey + "AAAA"}, "the public key must be 32 bytes in base64"},
      {{id + ":" + std::string(43, '*') + "="}, "the public key must be 32 bytes in base64"},
      {{otherId + ":" + publicKey},
       "the key id does not belong to this public key (its id is " + id},
      {{good, good}, "trusted key 2: key id " + id + " is listed twice"},
  };
  for (const auto& c : cases) {
    try {
      TrustedKeys::Parse(c.entries);
      // Reached only if Parse did not throw. A plain try block is used because the text of the
      // error is checked as well as its type.
      ADD_FAILURE() << "accepted " << c.entries.back();
    } catch (const TrustedKeyError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
  }
  const TrustedKeys keys = TrustedKeys::Parse({good});
  EXPECT_FALSE(keys.empty());
  ASSERT_NE(keys.Find(id), nullptr);
  EXPECT_EQ(keys.Find(id)->publicKey, PublicKeyOf(key.get()));
  // An empty list is no error; it gives an empty set.
  EXPECT_TRUE(TrustedKeys::Parse({}).empty());
}

TEST(SignedTimeTest, OneExactForm) {
  // A leap day in a leap year is accepted, while the same day in 2023 is among the refused texts
  // below.
  EXPECT_EQ(ParseSignedTime("2024-02-29T23:59:59Z"),
            std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + 23h + 59min + 59s);
  EXPECT_EQ(FormatSignedTime(kSigned), "2024-05-01T12:00:00Z");
  EXPECT_EQ(ParseSignedTime(FormatSignedTime(kExpires)), kExpires);
  // Near misses of the one accepted form. "+00:00" names the same moment as "Z" and is still
  // refused, and so is second 60. "+024" keeps the full length, so a test of length alone would
  // let it through.
  for (const char* bad :
       {"", "2024-05-01", "2024-05-01 12:00:00Z", "2024-05-01T12:00:00",
        "2024-05-01T12:00:00+00:00", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z", "2024-05-01T12:00:60Z",
        "+024-05-01T12:00:00Z", "2024-5-01T12:00:00Z", "2024-05-01T12:00:00.5Z"}) {
    EXPECT_EQ(ParseSignedTime(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qorvale::manifest
