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
