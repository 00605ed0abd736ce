#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <fstream>
#include <pugixml.hpp>
#include <regex>
#include <sstream>

#include "app/KeygenCommand.h"
#include "app/PackCommand.h"
#include "boot/Bootstrap.h"
#include "platform/web/StreamDigest.h"
#include "support/ChildProcess.h"
#include "support/ShellFixture.h"
#include "update/ManifestSignature.h"

namespace qorvale::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kRules = R"(
[manifest]
url = "http://cdn.test/res/"

[[files]]
match = "lua"
zip = 1
type = "core"

[[files]]
match = "**"
)";

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteTo(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string Sha256Of(const fs::path& file) {
  platform::StreamDigest digest(platform::StreamDigest::Kind::Sha256);
  digest.Update(ReadFile(file));
  return digest.Hex();
}

// The entry that keygen tells its user to paste into the build settings.
std::string PrintedEntry(const std::string& out) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(out, match, std::regex(R"re(trusted_keys = \["([^"]+)"\])re")))
      << out;
  return match.size() > 1 ? match[1].str() : "";
}

class SigningTest : public testing::ShellFixture {
 protected:
  SigningTest() {
    WriteTo(source / "lua", std::string(5000, 'l') + "function Main_Update() end");
    WriteTo(source / "ui/login", "<panel/>");
    WriteTo(source / "ui/empty", "");
    WriteTo(dir / "rules.toml", kRules);
  }

  // Makes the key pair and returns the trusted key entry it printed.
  std::string Keygen(const fs::path& file) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunKeygen(file, out, err), kKeygenOk) << err.str();
    return PrintedEntry(out.str());
  }

  int Pack(const std::optional<fs::path>& key, const std::optional<std::string>& expires = {},
           std::string* output = nullptr) {
    PackOptions options;
    options.source = source;
    options.rulesFile = dir / "rules.toml";
    options.serverFolder = server;
    options.signKey = key;
    options.signExpires = expires;
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunPack(options, out, err, false, nullptr);
    if (output != nullptr) {
      *output = out.str() + err.str();
    }
    return code;
  }

  manifest::SignatureCheck Verify(const std::string& entry) {
    const std::string signature = ReadFile(server / "version.xml.sig");
    return manifest::VerifySignature(
        ReadFile(server / "version.xml"), signature, manifest::TrustedKeys::Parse({entry}),
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  }

  fs::path source = dir / "src";
  fs::path server = dir / "server";
};

TEST_F(SigningTest, KeygenWritesAPrivateKeyOnlyItsOwnerReadsAndReplacesNothing) {
  const fs::path key = dir / "keys/release";
  fs::create_directories(key.parent_path());
  const std::string entry = Keygen(key);
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_THAT(ReadFile(key), HasSubstr("-----BEGIN PRIVATE KEY-----"));
  EXPECT_THAT(ReadFile(key.string() + ".pub"), HasSubstr("-----BEGIN PUBLIC KEY-----"));
  EXPECT_FALSE(manifest::TrustedKeys::Parse({entry}).empty());

  // Neither half of an existing pair is replaced, nor a lone public key.
  const std::string before = ReadFile(key);
  WriteTo(dir / "keys/lonely.pub", "someone's public key");
  for (const fs::path& existing : {key, dir / "keys/lonely"}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunKeygen(existing, out, err), kKeygenFailed);
    EXPECT_THAT(err.str(), HasSubstr("already exists; not replaced"));
  }
  EXPECT_EQ(ReadFile(key), before);
  EXPECT_FALSE(fs::exists(dir / "keys/lonely"));
  EXPECT_EQ(ReadFile(dir / "keys/lonely.pub"), "someone's public key");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunKeygen(dir / "no/such/folder/key", out, err), kKeygenFailed);
  EXPECT_THAT(err.str(), HasSubstr("cannot create"));
  for (const auto& file : fs::directory_iterator(dir / "keys")) {
    EXPECT_EQ(file.path().string().find(".keygen-"), std::string::npos) << file.path();
  }

  // The command as a user runs it.
  const testing::ChildRun run =
      testing::RunChild({QORVALE_BINARY, "keygen", (dir / "k2").string()});
  EXPECT_EQ(run.exitCode, kKeygenOk) << run.err;
  EXPECT_THAT(run.out, HasSubstr("key id      "));
  EXPECT_FALSE(PrintedEntry(run.out).empty());
  EXPECT_EQ(testing::RunChild({QORVALE_BINARY, "keygen", (dir / "k2").string()}).exitCode,
            kKeygenFailed);
}

TEST_F(SigningTest, PackedManifestVerifiesWithThePrintedKey) {
  const std::string entry = Keygen(dir / "release");
  std::string report;
  ASSERT_EQ(Pack(dir / "release", "30d", &report), kPackOk) << report;
  EXPECT_THAT(report,
              HasSubstr("signed       version.xml.sig by key " + entry.substr(0, entry.find(':'))));
  const manifest::SignatureCheck check = Verify(entry);
  ASSERT_EQ(check.result, manifest::SignatureResult::Ok) << manifest::ToString(check.result);
  EXPECT_EQ(*check.statement->expires - check.statement->signedAt, std::chrono::days(30));
  EXPECT_EQ(check.statement->ver, 1);

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file((server / "version.xml").c_str()));
  int entries = 0;
  for (const pugi::xml_node& file : doc.child("root").children()) {
    SCOPED_TRACE(file.attribute("name").value());
    ++entries;
    const fs::path served = server / file.attribute("name").value();
    EXPECT_EQ(file.attribute("sha256").value(), Sha256Of(served));
    if (file.attribute("zip").as_int() > 0) {
      EXPECT_EQ(file.attribute("sha256zip").value(), Sha256Of(served.string() + ".zip"));
    } else {
      EXPECT_FALSE(file.attribute("sha256zip"));
    }
  }
  EXPECT_EQ(entries, 3);

  // The shell's reader takes the signed manifest as it took the unsigned one.
  platform::SceneObject* object = engine().CreateObject("boot");
  object->SetActive(false);
  Bootstrap* boot = object->AddComponent<Bootstrap>();
  boot->ReadServerEntries(doc.child("root"), 0);
  const HotResManager::Item* lua = HotResManager::items_().Find("lua");
  ASSERT_NE(lua, nullptr);
  EXPECT_EQ(lua->md5,
            doc.child("root").find_child_by_attribute("name", "lua").attribute("md5").value());
  EXPECT_EQ(lua->zipType, 1);

  // A second signed run over unchanged files keeps the manifest's ver and the archive, and
  // still carries the archive's digest.
  ASSERT_EQ(Pack(dir / "release"), kPackOk);
  EXPECT_EQ(Verify(entry).result, manifest::SignatureResult::Ok);
  EXPECT_EQ(Verify(entry).statement->expires, std::nullopt);
  EXPECT_THAT(ReadFile(server / "version.xml"),
              HasSubstr("sha256zip=\"" + Sha256Of(server / "lua.zip") + "\""));

  // Another key's entry does not verify it; an unsigned run drops the signature.
  EXPECT_EQ(Verify(Keygen(dir / "other")).result, manifest::SignatureResult::UnknownKey);
  ASSERT_EQ(Pack(std::nullopt, std::nullopt, &report), kPackOk);
  EXPECT_THAT(report, HasSubstr("removed      the version.xml.sig of an earlier signed run"));
  EXPECT_FALSE(fs::exists(server / "version.xml.sig"));
  EXPECT_THAT(ReadFile(server / "version.xml"), ::testing::Not(HasSubstr("sha256")));
}

TEST_F(SigningTest, BadSigningOptionsReplaceNothing) {
  Keygen(dir / "release");
  WriteTo(dir / "not-a-key", "hello");
  const manifest::KeyHandle ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  const struct {
    const char* what;
    std::optional<fs::path> key;
    std::optional<std::string> expires;
    const char* message;
  } cases[] = {
      {"expiry without a key", std::nullopt, "30d", "--sign-expires needs --sign-key"},
      {"public key given", dir / "release.pub", std::nullopt, "holds no private key in PEM form"},
      {"not a key", dir / "not-a-key", std::nullopt, "holds no private key in PEM form"},
      {"missing key", dir / "none", std::nullopt, "cannot read signing key"},
      {"unit missing", dir / "release", "30", "expected a time after signing"},
      {"unknown unit", dir / "release", "3w", "expected a time after signing"},
      {"zero", dir / "release", "0d", "expected a time after signing"},
      {"negative", dir / "release", "-1d", "expected a time after signing"},
      {"too long", dir / "release", "999999999999d", "up to 100 years"},
      {"moment in the past", dir / "release", "2001-01-01T00:00:00Z",
       "is not after the signed time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output;
    EXPECT_EQ(Pack(c.key, c.expires, &output), kPackUsage);
    EXPECT_THAT(output, HasSubstr(c.message));
    EXPECT_FALSE(fs::exists(server / "version.xml"));
  }

  // An Ed25519 key only.
  const fs::path ecFile = dir / "ec.pem";
  {
    std::FILE* file = std::fopen(ecFile.c_str(), "w");
    ASSERT_NE(file, nullptr);
    PEM_write_PrivateKey(file, ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
  }
  std::string output;
  EXPECT_EQ(Pack(ecFile, std::nullopt, &output), kPackUsage);
  EXPECT_THAT(output, HasSubstr("is not an Ed25519 key"));

  // The command line as a user types it.
  const testing::ChildRun run =
      testing::RunChild({QORVALE_BINARY, "pack", source.string(), "--rules",
                         (dir / "rules.toml").string(), "--server", server.string(), "--sign-key",
                         (dir / "release").string(), "--sign-expires", "2099-01-01T00:00:00Z"});
  EXPECT_EQ(run.exitCode, kPackOk) << run.err;
  EXPECT_THAT(run.out, HasSubstr("expires 2099-01-01T00:00:00Z"));
  EXPECT_TRUE(fs::exists(server / "version.xml.sig"));
}

}  // namespace
}  // namespace qorvale::app
