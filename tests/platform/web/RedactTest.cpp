#include <gtest/gtest.h>

#include <string>

#include "platform/web/Redact.h"

namespace qorvale::platform {
namespace {

TEST(RedactAddress, HidesCredentialsAndKeepsEverythingElse) {
  const struct {
    const char* address;
    const char* logged;
  } cases[] = {
      // Query parameters named like credentials, in any case, several per address.
      {"https://img.example.com/a.png?access_token=abc123&size=64",
       "https://img.example.com/a.png?access_token=***&size=64"},
      {"http://h/x?TOKEN=a&Sig=b&SIGN=c&Key=d&PassWord=e&AUTH=f",
       "http://h/x?TOKEN=***&Sig=***&SIGN=***&Key=***&PassWord=***&AUTH=***"},
      {"http://h/lua.zip?t=638500&sig=abc&uid=7&token=xyz",
       "http://h/lua.zip?t=638500&sig=***&uid=7&token=***"},
      {"http://h/?apiKey=a&X-Auth-Token=b&oauth_signature=c&client_secret=d&APIKEY=e",
       "http://h/?apiKey=***&X-Auth-Token=***&oauth_signature=***&client_secret=***&APIKEY=***"},
      {"http://h/?md5sign=a&passwordHash=b&token2=c&authorization=d",
       "http://h/?md5sign=***&passwordHash=***&token2=***&authorization=***"},
      // Percent-encoded and form-encoded names are read as the server reads them.
      {"http://h/?%74oken=abc&access%5Ftoken=def&api%2Dkey=g&api+key=h",
       "http://h/?%74oken=***&access%5Ftoken=***&api%2Dkey=***&api+key=***"},
      {"http://h/?%zztoken=a&token%=b", "http://h/?%zztoken=***&token%=***"},
      // Names that only look alike stay, as do empty values and bare names.
      {"http://h/?keyword=lua&author=me&t=123&tokens=2&uuid=0f",
       "http://h/?keyword=lua&author=me&t=123&tokens=2&uuid=0f"},
      {"http://h/?token=&token&=x&", "http://h/?token=&token&=x&"},
      // A value runs to the next separator, whatever it holds.
      {"http://h/?sig=a=b/c&x=1", "http://h/?sig=***&x=1"},
      {"http://h/v.xml?t=1?token=abc", "http://h/v.xml?t=1?token=***"},
      {"http://h/?a=1;token=abc", "http://h/?a=1;token=***"},
      // Fragments, also after a query and in hash routes.
      {"https://h/cb#access_token=abc&state=s1", "https://h/cb#access_token=***&state=s1"},
      {"https://h/p?x=1#token=abc", "https://h/p?x=1#token=***"},
      {"https://h/#/login?token=abc", "https://h/#/login?token=***"},
      {"https://h/page#section-2", "https://h/page#section-2"},
      // User-info, whole: a user name alone can be the credential.
      {"http://user:pass@h:8080/v.xml?t=1", "http://***@h:8080/v.xml?t=1"},
      {"https://ghp_0123@github.com/repo", "https://***@github.com/repo"},
      {"http://a@b:c@h/", "http://***@h/"},
      {"//u:p@h/x", "//***@h/x"},
      {"http://u:p@h?token=t", "http://***@h?token=***"},
      {"http://h/users/@me?x=1", "http://h/users/@me?x=1"},
      {"http://h#@x", "http://h#@x"},
      // No query, no address, broken addresses.
      {"http://h/path/file.zip", "http://h/path/file.zip"},
      {"https://h/\xE5\x9B\xBE.png", "https://h/\xE5\x9B\xBE.png"},
      {"", ""},
      {"no address", "no address"},
      {"http://", "http://"},
      {"http://user:pass@", "http://***@"},
      {"?token=abc", "?token=***"},
      {"://x?token=a", "://x?token=***"},
      {"1http://u:p@h/", "1http://u:p@h/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactAddress(c.address), c.logged) << c.address;
  }
}

TEST(HostOf, NamesTheServerWithoutItsUserInfo) {
  const struct {
    const char* address;
    const char* host;
  } cases[] = {
      {"http://127.0.0.1:8080/vindle/a.png", "127.0.0.1:8080"},
      {"https://user:pass@cdn.example.com/x?token=1", "cdn.example.com"},
      {"http://a@b@host:81?x", "host:81"},
      {"http://[::1]:8080#f", "[::1]:8080"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostOf(c.address), c.host) << c.address;
  }
}

TEST(RedactAddress, CredentialNamesAreMatchedByTheirWordEndings) {
  const struct {
    const char* name;
    bool credential;
  } cases[] = {
      {"token", true},
      {"Access_Token", true},
      {"accessToken", true},
      {"APIKey", true},
      {"sessionkey", true},
      {"X-Auth", true},
      {"oauth", true},
      {"sig", true},
      {"Signature", true},
      {"passwd", true},
      {"user.password", true},
      {"secret[]", true},
      {"PassWord", true},
      {"passwordHash", true},
      {"authCode", true},
      {"t", false},
      {"keyword", false},
      {"author", false},
      {"tokenizer", false},
      {"signup", false},
      {"uid", false},
      {"", false},
      {"%", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCredentialName(c.name), c.credential) << c.name;
  }
}

}  // namespace
}  // namespace qorvale::platform

namespace qorvale::platform {
namespace {

TEST(RedactCredentials, MasksCredentialMembersAndQueryValuesInAnyText) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      // The SDK's login message: the login parameter goes, the user id and the rest stay.
      {R"({"type":"login","code":0,"id":"u42","sdkLoginParam":"p@ss\"word"})",
       R"({"type":"login","code":0,"id":"u42","sdkLoginParam":"***"})"},
      {R"({ "token" : "abc", "sig":12345, "SIGN": null, "keep": "token"})",
       R"({ "token" : "***", "sig":"***", "SIGN": "***", "keep": "token"})"},
      // Nested values are masked whole, credential members inside other values too.
      {R"({"auth":{"user":"a","pw":[1,"]"]},"x":1})", R"({"auth":"***","x":1})"},
      {R"({"data":{"access_token":"t1","n":2}})", R"({"data":{"access_token":"***","n":2}})"},
      // A text that names a credential inside a string value is not a member.
      {R"({"msg":"\"token\": seen","n":1})", R"({"msg":"\"token\": seen","n":1})"},
      // A message cut short still hides what follows the member's name.
      {R"({"id":"u","sdkLoginParam":"secret-and-then)", R"({"id":"u","sdkLoginParam":"***")"},
      // Addresses in a line or inside a JSON value: query values and user info.
      {"token check https://op.example.com/api/cp/checkToken?appid=5&umid=u&token=T1&sig=S1",
       "token check https://op.example.com/api/cp/checkToken?appid=5&umid=u&token=***&sig=***"},
      {R"({"url":"http://h/a?token=abc&x=1","k":2})",
       R"({"url":"http://h/a?token=***&x=1","k":2})"},
      {"open ftp://user:pw@host/f now", "open ftp://***@host/f now"},
      // Plain text, empty text and a bare question stay as they are.
      {"lua function not exist: LoginModule.LoginOK",
       "lua function not exist: LoginModule.LoginOK"},
      {"", ""},
      {"what? 1", "what? 1"},
      {"not json {\"a\":", "not json {\"a\":"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedactCredentials(c.text), c.logged) << c.text;
  }
}

}  // namespace
}  // namespace qorvale::platform
