// The hot update of a build with trusted keys, through the real fetch path: which manifests
// a server may send, which it is failed for (and why), and what the downloads then check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "log/LogCenter.h"
#include "platform/web/StreamDigest.h"
#include "update/ManifestSignature.h"
#include "update/SignedManifests.h"
#include "update/UpdateTestSupport.h"

namespace qorvale {
namespace {

using manifest::SignedTime;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs whole hot updates against a loopback server whose manifests are signed on the spot with
// freshly generated Ed25519 keys, and judges them by console lines, downloaded files and the
// stored record of the last accepted manifest. A table of cases serves a manifest from a first
// server, with a good one on a second to fall back to. Later fixtures use one server to look at
// single downloads, a repeated start, a build without keys and a broken key list. Server documents
// and stored settings must be in place before Boot(), which starts the update; frames are then
// ticked until a launch or an error shows.
const SignedTime kEarly{std::chrono::seconds(1714564800)};  // 2024-05-01T12:00:00Z
// 2024-05-02T12:00:00Z, the signing time of most table cases; it lies between the dates used in
// the stored records, so a case can be made newer or older than what is installed.
const SignedTime kMiddle = kEarly + std::chrono::hours(24);
// 2024-05-03T12:00:00Z, used for the fallback manifest.
const SignedTime kLate = kEarly + std::chrono::hours(48);

struct Key {
  manifest::KeyHandle key;
  std::string trusted;  // its trusted_keys entry
};

Key MakeKey() {
  manifest::KeyHandle key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  // The entry is derived from the public half before the handle is moved into the result; after
  // the move, key no longer holds it.
  std::string trusted = manifest::TrustedKeyEntry(manifest::PublicKeyOf(key.get()));
  return {std::move(key), std::move(trusted)};
}

// The build trusts `current` and `next` (a rotation under way); `retired` was dropped from
// it, `stranger` was never in it.
struct Keys {
  Key current = MakeKey();
  Key next = MakeKey();
  Key retired = MakeKey();
  Key stranger = MakeKey();
};

// The keys are made once per process, on the first call. The fixture's trust list and the
// signatures made in the tests must come from the same set, or good signatures would fail as made
// by an unknown key.
const Keys& TheKeys() {
  static const Keys keys;
  return keys;
}

std::string Sha256Hex(const std::string& bytes) {
  return platform::HexOf(platform::Sha256Of(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// Signs exactly the bytes of text. The ver is passed separately and not read from the text, so a
// case can sign one that disagrees with the manifest. Without expires no expiry is handed on.
std::string Sign(const std::string& text, const Key& key, SignedTime at, std::int32_t ver,
                 std::optional<SignedTime> expires = std::nullopt) {
  return manifest::WriteSignature(text, key.key.get(), at, expires, ver);
}

std::string SignatureOf(const std::string& path) {
  return path + manifest::kSignatureSuffix;
}

// The host "alt" expands to this server's address plus "/alt", so the first server's manifest is
// an ordinary entry in documents under this path. Unqualified testing is qorvale::testing here,
// which is why GoogleTest names need the leading colons.
const std::string kAltManifest = std::string("/alt") + testing::kManifestPath;

class SignedUpdateFixture : public testing::HotUpdateFixture {
 protected:
  // Only current and next reach the build's key list; signatures by retired or stranger are well
  // formed but match no entry.
  explicit SignedUpdateFixture(std::vector<std::string> hosts)
      : HotUpdateFixture(std::move(hosts), {TheKeys().current.trusted, TheKeys().next.trusted}) {}

  // A file entry as a signing packer writes it.
  static std::string SignedEntry(const std::string& name, const std::string& content, int ver) {
    // Size, MD5 and SHA-256 all come from the same content, so a file served with these bytes
    // passes each check.
    return Entry(name, content, ver, 0, "sha256=\"" + Sha256Hex(content) + "\"");
  }
  // extra is put straight after the ver attribute and must bring its own leading space, as in "
  // versionurl=...".
  std::string ManifestWith(int ver, const std::string& entries, const std::string& extra = "") {
    return "<root " + update.Mirrors() + " ver=\"" + std::to_string(ver) + "\"" + extra + ">" +
           entries + "</root>";
  }
  // Gives nullopt when no record was ever stored, which differs from an empty one. A record reads
  // as ver and signing time, such as "8 2024-05-02T12:00:00Z".
  std::optional<std::string> StoredAccepted() {
    auto& settings = runtime->settings();
    return settings.HasKey(update::kAcceptedManifestKey)
               ? std::optional(settings.GetString(update::kAcceptedManifestKey))
               : std::nullopt;
  }
  // Looks in the shared catalogue rather than on disk, so it shows whether a manifest's entries
  // were taken in at all, even if no download followed.
  bool Catalogued(const std::string& name) { return HotResManager::items_().Find(name) != nullptr; }
};

// What the first server sends: its manifest and the signature file beside it (none: 404).
struct Served {
  std::string manifest;
  std::optional<std::string> signature;
  std::string redirected;  // the versionurl target, when the manifest names one
  std::optional<std::string> redirectedSignature;
};

// With no redirect target set, the server answers /redirect.xml with 404.
Served Plain(std::string manifest, std::optional<std::string> signature) {
  return {std::move(manifest), std::move(signature), {}, {}};
}

// Changes the first occurrence only. from must occur in text: otherwise find gives npos and
// replace throws std::out_of_range, so a case cannot silently serve an unaltered manifest.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

struct AttackCase;
// GoogleTest finds this by argument-dependent lookup, so it stays in the type's namespace; without
// it a failing case would be printed as raw bytes.
void PrintTo(const AttackCase& c, std::ostream* out);

// A case holds a function instead of finished text because the manifests contain the server's
// port, which is known only once the fixture exists.
struct AttackCase {
  const char* name;
  // Given the first server's manifest text and that of the versionurl target.
  std::function<Served(const std::string& manifest, const std::string& moved)> serve;
  // nullopt leaves the setting unset, as on a device that never accepted a signed manifest.
  std::optional<std::string> installed;  // the stored last signed manifest before the start
  const char* reason;                    // none: the first server's manifest is taken
  // Adds the versionurl attribute to the first manifest and switches the expectations to the
  // redirect target: moved.txt and ver 9 in place of alt.txt and ver 8.
  bool redirects = false;
};

void PrintTo(const AttackCase& c, std::ostream* out) {
  *out << c.name;
}

// The first server ("alt") sends the case's manifest; the second a good one signed later at
// a higher ver, which every case may fall back to.
class SignedManifestTableTest : public SignedUpdateFixture,
                                public ::testing::WithParamInterface<AttackCase> {
 protected:
  SignedManifestTableTest() : SignedUpdateFixture({"alt", ""}) {}
};

TEST_P(SignedManifestTableTest, ServerIsFailedWithTheReasonOrItsManifestTaken) {
  const AttackCase& c = GetParam();
  const std::string redirect = update.server.Url("/redirect.xml");
  // Each manifest lists a file of its own, so the file found afterwards tells which manifest was
  // taken: alt.txt for ver 8, moved.txt for 9, good.txt for 10.
  const std::string altText = ManifestWith(8, SignedEntry("alt.txt", "from alt", 1),
                                           c.redirects ? " versionurl=\"" + redirect + "\"" : "");
  const std::string goodText = ManifestWith(10, SignedEntry("good.txt", "from good", 1));
  const Served served = c.serve(altText, ManifestWith(9, SignedEntry("moved.txt", "moved", 1)));
  // Set holds the mutex that the request handlers also take, so they see the change as a whole.
  // That mutex is not recursive: do not call Set from inside the lambda.
  update.Set([&](auto& u) {
    // All three files can be downloaded in every case, so a missing one points to the manifest and
    // not to the server.
    u.files = {{"alt.txt", "from alt"}, {"good.txt", "from good"}, {"moved.txt", "moved"}};
    u.documents[kAltManifest] = served.manifest;
    if (served.signature) {
      u.documents[SignatureOf(kAltManifest)] = *served.signature;
    }
    u.redirected = served.redirected;
    if (served.redirectedSignature) {
      // The /redirect.xml handler does not match this longer path; the catch-all handler answers
      // it from documents.
      u.documents["/redirect.xml.sig"] = *served.redirectedSignature;
    }
    u.manifest = goodText;
    // Ver 10 is above every ver in the table's stored records, so the fallback is never refused as
    // older.
    u.documents[SignatureOf(testing::kManifestPath)] = Sign(goodText, TheKeys().current, kLate, 10);
  });
  // Has to come before Boot(), since the update compares the manifest with this record.
  if (c.installed) {
    runtime->settings().SetString(update::kAcceptedManifestKey, *c.installed);
  }
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  if (c.reason == nullptr) {
    // A failed manifest is logged with its URL and a failed file with its name, so the "http"
    // after 获取 singles out manifest failures.
    EXPECT_THAT(console, Not(Contains(HasSubstr("error: 获取 http"))));
    EXPECT_FALSE(Catalogued("good.txt"));
    EXPECT_EQ(ReadFile(Persistent(c.redirects ? "moved.txt" : "alt.txt")),
              c.redirects ? "moved" : "from alt");
    // The record describes the manifest finally used. After a redirect that is the target, ver 9
    // signed at kMiddle, not the first manifest, ver 8 signed at kEarly.
    EXPECT_EQ(StoredAccepted(), c.redirects ? "9 2024-05-02T12:00:00Z" : "8 2024-05-02T12:00:00Z");
    return;
  }
  // A refused target is reported under the redirect URL with a query added; the match stops at
  // "?t=" and leaves the value open.
  const std::string failed = c.redirects ? redirect + "?t=" : update.server.Url(kAltManifest);
  EXPECT_THAT(console, Contains(::testing::AllOf(HasSubstr("error: 获取 " + failed),
                                                 HasSubstr(" 失败 " + std::string(c.reason)))));
  EXPECT_THAT(console,
              Contains(HasSubstr("log: 获取 " + update.server.Url(testing::kManifestPath))))
      << "fail-over to the next server";
  EXPECT_FALSE(Catalogued("alt.txt"));
  EXPECT_EQ(ReadFile(Persistent("good.txt")), "from good");
  // The fallback's ver and time replace any earlier record; nothing of the refused manifest is
  // stored.
  EXPECT_EQ(StoredAccepted(), "10 2024-05-03T12:00:00Z");
}

// The lambda at the end makes each case's name part of the test name, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Attacks, SignedManifestTableTest,
    ::testing::Values(AttackCase{"SignedAndGood",
                                 [](const std::string& m, const std::string&) {
                                   return Plain(m, Sign(m, TheKeys().current, kMiddle, 8));
                                 },
                                 std::nullopt, nullptr},
                      AttackCase{"SignedByTheRotatedInKey",
                                 [](const std::string& m, const std::string&) {
                                   // The stored ver is also 8, so signing time decides: 2 May is
                                   // later than the recorded 1 May, and the manifest is taken.
                                   return Plain(m, Sign(m, TheKeys().next, kMiddle, 8));
                                 },
                                 "8 2024-05-01T12:00:00Z", nullptr},
                      AttackCase{"UnreadableRecordOfTheLastManifest",
                                 [](const std::string& m, const std::string&) {
                                   // A record that cannot be read does not block the update; it is
                                   // overwritten with the new one.
                                   return Plain(m, Sign(m, TheKeys().current, kMiddle, 8));
                                 },
                                 "not a record", nullptr},
                      AttackCase{"Unsigned",
                                 [](const std::string& m, const std::string&) {
                                   return Plain(m, std::nullopt);
                                 },
                                 std::nullopt, "signature missing"},
                      AttackCase{"UnknownKey",
                                 [](const std::string& m, const std::string&) {
                                   return Plain(m, Sign(m, TheKeys().stranger, kMiddle, 8));
                                 },
                                 std::nullopt, "unknown key"},
                      AttackCase{"RotatedOutKey",
                                 [](const std::string& m, const std::string&) {
                                   return Plain(m, Sign(m, TheKeys().retired, kMiddle, 8));
                                 },
                                 std::nullopt, "unknown key"},
                      AttackCase{"AttributeChangedAfterSigning",
                                 [](const std::string& m, const std::string&) {
                                   // The signature covers m while the server sends the altered
                                   // text, which is still well-formed XML.
                                   return Plain(Replace(m, "type=\"res\"", "type=\"lua\""),
                                                Sign(m, TheKeys().current, kMiddle, 8));
                                 },
                                 std::nullopt, "signature invalid"},
                      AttackCase{"WhitespaceChangedAfterSigning",
                                 [](const std::string& m, const std::string&) {
                                   // The extra space leaves the parsed XML the same, so this case
                                   // shows that the signature covers the bytes and not the parsed
                                   // content.
                                   return Plain(Replace(m, "<root ", "<root  "),
                                                Sign(m, TheKeys().current, kMiddle, 8));
                                 },
                                 std::nullopt, "signature invalid"},
                      AttackCase{"SignatureOfAnotherManifest",
                                 [](const std::string& m, const std::string&) {
                                   // Here the served text is untouched and the signature belongs
                                   // to a different one, though made by a trusted key.
                                   return Plain(m, Sign(Replace(m, "alt.txt", "old.txt"),
                                                        TheKeys().current, kMiddle, 8));
                                 },
                                 std::nullopt, "signature invalid"},
                      AttackCase{"SignedVerIsNotTheManifestsVer",
                                 [](const std::string& m, const std::string&) {
                                   // Text and key both match; only the signed ver, 11 against the
                                   // manifest's 8, is at odds.
                                   return Plain(m, Sign(m, TheKeys().current, kMiddle, 11));
                                 },
                                 std::nullopt, "signature invalid"},
                      AttackCase{"SignatureFileUnreadable",
                                 [](const std::string& m, const std::string&) {
                                   return Plain(m, "not a signature\n");
                                 },
                                 std::nullopt, "signature invalid"},
                      AttackCase{"RollbackToALowerVer",
                                 [](const std::string& m, const std::string&) {
                                   // Ver is weighed before time: 8 is below the stored 9, so the
                                   // later signing date does not help.
                                   return Plain(m, Sign(m, TheKeys().current, kMiddle, 8));
                                 },
                                 "9 2024-05-01T12:00:00Z", "manifest older than the one installed"},
                      AttackCase{"SameVerSignedEarlier",
                                 [](const std::string& m, const std::string&) {
                                   // Ver ties at 8, and 2 May is earlier than the recorded 3 May.
                                   return Plain(m, Sign(m, TheKeys().current, kMiddle, 8));
                                 },
                                 "8 2024-05-03T12:00:00Z", "manifest older than the one installed"},
                      AttackCase{"Expired",
                                 [](const std::string& m, const std::string&) {
                                   // Expires at 2024-05-02T13:00:00Z, one hour after signing.
                                   return Plain(m, Sign(m, TheKeys().current, kMiddle, 8,
                                                        kMiddle + std::chrono::hours(1)));
                                 },
                                 std::nullopt, "manifest expired"},
                      AttackCase{"VersionUrlTargetSigned",
                                 [](const std::string& m, const std::string& moved) {
                                   return Served{m, Sign(m, TheKeys().current, kEarly, 8), moved,
                                                 Sign(moved, TheKeys().current, kMiddle, 9)};
                                 },
                                 std::nullopt, nullptr, true},
                      AttackCase{"VersionUrlTargetUnsigned",
                                 [](const std::string& m, const std::string& moved) {
                                   // The first manifest's good signature does not vouch for the
                                   // target, which needs its own; without it the whole server is
                                   // failed.
                                   return Served{m, Sign(m, TheKeys().current, kEarly, 8), moved,
                                                 std::nullopt};
                                 },
                                 std::nullopt, "signature missing", true}),
    [](const auto& param) { return param.param.name; });

// Keeps what reaches the log hub, where the download failures go; the hub may outlive the
// test's fixture members.
class HubLines : public LogTrace {
 public:
  explicit HubLines(std::shared_ptr<std::vector<std::string>> lines) : lines_(std::move(lines)) {}
  void AddLog(const LogTraceNode& node) override { lines_->push_back(node.msg); }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
};

class SignedDownloadTest : public SignedUpdateFixture {
 protected:
  // The trace is opened before any test body runs, so no download failure is missed. lines is
  // already set here, as member initialisers run before the constructor body.
  SignedDownloadTest() : SignedUpdateFixture({""}) {
    LogCenter::OpenTrace(std::make_unique<HubLines>(lines));
  }
  // The manifest is ver 3, signed at kEarly by a trusted key, so it passes its own checks and the
  // outcome depends on the file entries.
  void ServeSigned(const std::string& entries, std::map<std::string, std::string> files) {
    const std::string text = ManifestWith(3, entries);
    update.Set([&](auto& u) {
      u.files = std::move(files);
      u.manifest = text;
      u.documents[SignatureOf(testing::kManifestPath)] = Sign(text, TheKeys().current, kEarly, 3);
    });
  }

  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  // Must stay declared after lines: members are initialised in declaration order, and this
  // reference binds to the vector lines points to.
  const std::vector<std::string>& hub = *lines;
};

// The bytes every mirror sends match the MD5 but not the SHA-256 the signed manifest
// gives: each mirror is tried once, nothing is stored, and the file beside it is.
TEST_F(SignedDownloadTest, FileMatchingItsMd5ButNotItsSha256IsRefusedOnEveryMirror) {
  // A well-formed digest of other bytes. Entry still computes size and MD5 from "swapped", so
  // SHA-256 is the only check that fails.
  const std::string wrong = Sha256Hex("the signed bytes");
  ServeSigned(Entry("swapped.txt", "swapped", 1, 0, "sha256=\"" + wrong + "\"") +
                  SignedEntry("kept.txt", "kept", 1),
              {{"swapped.txt", "swapped"}, {"kept.txt", "kept"}});
  Boot();
  // A refused file does not hold up the launch, so the launch can serve as the end of the update.
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  for (const char mirror : {'a', 'b', 'c'}) {
    // Exactly one request per mirror means that a mismatch moves on to the next mirror, without a
    // retry on the same one.
    EXPECT_EQ(update.RequestsFor(std::string("/") + mirror + "/swapped.txt"), 1) << mirror;
  }
  // Contains with a plain string compares the whole line, so the trailing space matters. The
  // actual digest comes first, then the expected one.
  EXPECT_THAT(hub, Contains("获取 swapped.txt 失败 sha256 = " + Sha256Hex("swapped") +
                            " expected = " + wrong + " "));
  EXPECT_FALSE(std::filesystem::exists(Persistent("swapped.txt")));
  EXPECT_THAT(ReadFile(Persistent("version.xml")), Not(HasSubstr("swapped.txt")));
  EXPECT_EQ(ReadFile(Persistent("kept.txt")), "kept");
}

TEST_F(SignedDownloadTest, EntryWithoutSha256IsRefusedWithoutARequest) {
  // This entry has an MD5 but no sha256 attribute; under a signed manifest that is not enough to
  // start a download.
  ServeSigned(Entry("bare.txt", "bare", 1), {{"bare.txt", "bare"}});
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_THAT(hub, Contains("获取 bare.txt 失败 the signed manifest gives no valid sha256 for it"));
  EXPECT_EQ(update.RequestsFor("/a/bare.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(Persistent("bare.txt")));
}

// A second start takes the same manifest again: the same ver signed at the same time is
// not older than itself.
TEST_F(SignedDownloadTest, SameManifestIsTakenOnTheNextStart) {
  ServeSigned(SignedEntry("kept.txt", "kept", 1), {{"kept.txt", "kept"}});
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  Restart();
  // The fixture's constructor wrote this script for the first start; it is written again for the
  // second.
  WriteScript("Main", "function Main_OnGameStart() started = true end");
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  // A refusal of the repeated manifest as older would show up as such an error line.
  EXPECT_THAT(console, Not(Contains(HasSubstr("error: 获取 http"))));
  EXPECT_EQ(StoredAccepted(), "3 2024-05-01T12:00:00Z");
}

// Without keys the build behaves as it always did: no signature is asked for and the
// sha256 attributes are not looked at.
class UnsignedBuildTest : public testing::HotUpdateFixture {};

TEST_F(UnsignedBuildTest, NoSignatureIsFetchedAndNoSha256Checked) {
  update.Set([](auto& u) {
    u.files = {{"f.txt", "bytes"}};
    // The digest belongs to "other" while the server sends "bytes", so the file could not be
    // stored if the attribute were checked.
    u.manifest = "<root " + u.Mirrors() + ">" +
                 Entry("f.txt", "bytes", 1, 0, "sha256=\"" + Sha256Hex("other") + "\"") + "</root>";
  });
  Boot();
  ASSERT_TRUE(RunUntil([&] { return Launched(); }));
  EXPECT_EQ(update.RequestsFor(SignatureOf(testing::kManifestPath)), 0);
  EXPECT_EQ(ReadFile(Persistent("f.txt")), "bytes");
  EXPECT_FALSE(runtime->settings().HasKey(update::kAcceptedManifestKey));
}

// A key list that does not hold together stops the update before any manifest is asked
// for: nothing is taken unchecked.
class BadKeyListTest : public testing::HotUpdateFixture {
 protected:
  // Joins the first 17 characters of one valid entry to the rest of another, giving an entry whose
  // key id and public key belong to different keys. The empty host list falls back to this server.
  BadKeyListTest()
      : HotUpdateFixture(
            {}, {TheKeys().current.trusted.substr(0, 17) + TheKeys().next.trusted.substr(17)}) {}
};

TEST_F(BadKeyListTest, UpdateStopsWithTheReason) {
  Boot();
  // The launch never comes here, so the wait ends at the first error line instead.
  ASSERT_TRUE(RunUntil([&] {
    return std::any_of(console.begin(), console.end(),
                       [](const std::string& line) { return line.starts_with("error: "); });
  }));
  EXPECT_THAT(console, Contains(HasSubstr("update.trusted_keys: trusted key 1")));
  EXPECT_THAT(console, Contains(HasSubstr("the key id does not belong to this public key")));
  // Thirty more frames give a late manifest request or launch the chance to appear before both are
  // ruled out.
  for (int i = 0; i < 30; ++i) {
    engine().Tick();
  }
  EXPECT_EQ(update.RequestsFor(testing::kManifestPath), 0);
  EXPECT_FALSE(Launched());
}

}  // namespace
}  // namespace qorvale
