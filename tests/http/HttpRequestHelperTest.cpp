/*
 * Runs scripts that send HTTP requests to a local test server and checks both ends: what the
 * server received and what the script was told. A request started by a script finishes while the
 * engine ticks, so the tests tick until the callback has added an entry to results. All requests
 * report through one global table, WWWTableTemp, which the next answer overwrites; the recording
 * callback therefore copies its fields. The extra headers are shared as well, held in a static
 * dictionary until they are cleared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "boot/Bootstrap.h"
#include "boot/LuaManager.h"
#include "http/HttpRequestHelper.h"
#include "platform/web/TestServer.h"
#include "platform/web/WebClient.h"
#include "script/Helper.h"
#include "support/RunUntil.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

// Each callback keeps a copy of the table's fields as they were when it was called.
constexpr const char* kMain = R"(
results = {}
function Main_OnGameStart() end
function Record(t)
  results[#results + 1] = {isDone = t.isDone, text = t.text, error = t.error, data = t.data,
                           shared = rawequal(t, WWWTableTemp)}
end
)";

// A body that is not valid UTF-8.
const std::string kRawBody = "ok\xff\0z"s;

// The server goes last, after the runtime's client has closed its connections.
struct Server {
  testing::TestServer server;
};

// Bases are destroyed in reverse order of this list, so Server has to stay first: the runtime and
// its client are then gone before the server stops.
class HttpRequestHelperTest : public Server, public testing::ScriptFixture {
 protected:
  HttpRequestHelperTest() {
    // HEAD needs no route of its own, because httplib serves it through the GET handlers and
    // leaves out the body.
    server.Get("/echo", Echo());
    server.Post("/echo", Echo());
    server.Put("/echo", Echo());
    server.Get("/missing", Status(404));
    server.Get("/cached", Status(304));
    server.Get("/raw", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kRawBody, "application/octet-stream");
    });
    WriteScript("Main", kMain);
    platform::SceneObject* object = engine().CreateObject("main");
    object->AddComponent<Bootstrap>();
    // Requests are started through the boot controller on this object; without it the helper
    // raises a script error.
    Helper::mainLogicObj() = object;
  }

  // The answer is the method's name, so the text a script receives shows which method arrived.
  static httplib::Server::Handler Echo() {
    return [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.method, "text/plain");
    };
  }
  static httplib::Server::Handler Status(int status) {
    return [status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
    };
  }

  // The single quotes make the address a Lua string literal, ready to be spliced into a call.
  std::string Url(const std::string& path) const { return "'" + server.Url(path) + "'"; }
  void Run(const std::string& code) { testing::ScriptFixture::Run(code); }
  int Results() { return Eval<int>("#results"); }
  // Runs `code`, which starts one request, and waits for its callback.
  bool Request(const std::string& code) {
    // Waits for the count to grow, so no other request with a recording callback may be in flight,
    // or its answer would be taken for this one.
    const int before = Results();
    Run(code);
    return RunUntil([&] { return Results() > before; });
  }
  // Ticks the engine between looks at the condition, since answers are delivered to the scripts
  // during ticks.
  bool RunUntil(const std::function<bool()>& done) {
    return testing::RunUntil([this] { engine().Tick(); }, done);
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) {
      engine().Tick();
    }
  }
  // tostring makes every field readable as text, so a missing error is "nil" and a boolean is
  // "true".
  std::string Last(const std::string& field) {
    return Eval<std::string>("tostring(results[#results]." + field + ")");
  }
  // Read without tostring, so a value that is not a string is not disguised, and as a full Lua
  // string, so zero bytes survive.
  std::string LastData() { return Eval<std::string>("results[#results].data"); }
  // What a script error raised by `code` says; empty when it raised none.
  std::string ErrorOf(const std::string& code) {
    try {
      Run(code);
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }
};

TEST_F(HttpRequestHelperTest, TheMethodFollowsTheTypeCode) {
  struct Case {
    std::string call;
    std::string method;
  };
  // Codes 1, 2 and 3 are GET, HEAD and PUT; 0, a missing code and unknown ones such as 7 or -1
  // fall back to POST. AddWWWBasic takes no form, while the other two calls have it between
  // address and callback.
  const Case cases[] = {
      {"HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record)", "POST"},
      {"HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record, 0)", "POST"},
      {"HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record, 1)", "GET"},
      {"HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record, 2)", "HEAD"},
      {"HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record, 3)", "PUT"},
      {"HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record, 7)", "POST"},
      {"HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record, -1)", "POST"},
      {"HttpRequestHelper.SendWWW(" + Url("/echo") + ", nil, Record, 1)", "GET"},
      {"HttpRequestHelper.SendWWW(" + Url("/echo") + ", nil, Record)", "POST"},
      {"HttpRequestHelper.SendWWWHead(" + Url("/echo") + ", nil, Record, 3)", "PUT"},
      {"HttpRequestHelper.SendWWWHead(" + Url("/echo") + ", nil, Record, 2)", "HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_TRUE(Request(c.call));
    const testing::SeenRequest seen = server.Last("/echo");
    EXPECT_EQ(seen.method, c.method);
    // No form: no fields and an empty body.
    EXPECT_EQ(seen.body, "");
    EXPECT_TRUE(seen.params.empty());
    EXPECT_EQ(Last("isDone"), "true");
    // A HEAD answer has no body, so its text is empty although the request succeeded.
    EXPECT_EQ(Last("text"), c.method == "HEAD" ? "" : c.method);
    EXPECT_EQ(Last("error"), "nil");
  }
}

TEST_F(HttpRequestHelperTest, OutcomesReachTheTable) {
  // Short enough for the held request to fail quickly, while the local answers arrive well within
  // it.
  runtime->web().set_requestTimeout(0.3);
  struct Case {
    std::string url;
    std::string text;
    std::string error;
  };
  // An HTTP error gives the reason phrase as the error, while a request without any answer gives
  // "failed" and the kind of failure. Nothing listens on the last address, so connecting fails at
  // once instead of timing out.
  const Case cases[] = {
      {Url("/echo"), "GET", "nil"},
      {Url("/cached"), "", "nil"},  // 304 counts as success
      {Url("/missing"), "", "Not Found"},
      {Url("/hold"), "", "failed TimedOut"},
      {"'http://127.0.0.1:1/closed'", "", "failed Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(Request("HttpRequestHelper.SendWWW(" + c.url + ", nil, Record, 1)"));
    EXPECT_EQ(Last("isDone"), "true");
    EXPECT_EQ(Last("text"), c.text);
    EXPECT_EQ(Last("error"), c.error);
    // The callback gets the global table itself and not a copy.
    EXPECT_EQ(Last("shared"), "true");
  }
}

TEST_F(HttpRequestHelperTest, TextIsDecodedAndDataKeepsTheBytesOfTheLastGoodBareRequest) {
  ASSERT_TRUE(Request("HttpRequestHelper.AddWWWBasic(" + Url("/raw") + ", Record, 1)"));
  // The byte FF is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD, so 5 bytes turn
  // into 7. The zero byte stays and cuts nothing off.
  EXPECT_EQ(Last("text"), "ok\xEF\xBF\xBD"s + '\0' + "z");
  EXPECT_EQ(LastData(), kRawBody);

  // Failures, and form requests, leave data alone.
  ASSERT_TRUE(Request("HttpRequestHelper.SendWWW(" + Url("/missing") + ", nil, Record, 1)"));
  EXPECT_EQ(Last("error"), "Not Found");
  EXPECT_EQ(LastData(), kRawBody);
  // Even the bare call, which does write data on success, must keep the old bytes when it fails.
  ASSERT_TRUE(Request("HttpRequestHelper.AddWWWBasic(" + Url("/missing") + ", Record, 1)"));
  EXPECT_EQ(LastData(), kRawBody);
  // SendWWW counts as a form request even with a nil form: text changes, data does not.
  ASSERT_TRUE(Request("HttpRequestHelper.SendWWW(" + Url("/echo") + ", nil, Record, 1)"));
  EXPECT_EQ(Last("text"), "GET");
  EXPECT_EQ(LastData(), kRawBody);

  ASSERT_TRUE(Request("HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record, 1)"));
  EXPECT_EQ(LastData(), "GET");
}

TEST_F(HttpRequestHelperTest, ExtraHeadersGoOnlyWithSendWWWHead) {
  Run("HttpRequestHelper.AddHead('X-Auth', 'token-1')");
  Run("HttpRequestHelper.AddHead('X-Zone', '7')");
  // A name can be added once, compared without regard to case as HTTP does; the second value is
  // refused and not merged.
  EXPECT_THAT(ErrorOf("HttpRequestHelper.AddHead('X-Auth', 'token-2')"),
              HasSubstr("header \"X-Auth\" is already added"));
  EXPECT_THAT(ErrorOf("HttpRequestHelper.AddHead('x-auth', 'token-2')"),
              HasSubstr("is already added"));
  // Lua turns the escapes into a real line break, which would end this header and begin another
  // one, so the value is refused.
  EXPECT_THAT(ErrorOf("HttpRequestHelper.AddHead('X-Bad', 'a\\r\\nHost: evil')"),
              HasSubstr("not a valid request header"));
  // The three refused calls must have left the dictionary as it was, with the first token in
  // place.
  EXPECT_THAT(HttpRequestHelper::AuthDic(),
              ElementsAre(std::pair("X-Auth"s, "token-1"s), std::pair("X-Zone"s, "7"s)));
  EXPECT_EQ(Eval<std::string>("HttpRequestHelper.AuthDic['X-Auth']"), "token-1");

  ASSERT_TRUE(Request("HttpRequestHelper.SendWWWHead(" + Url("/echo") + ", nil, Record)"));
  EXPECT_EQ(server.Last("/echo").Header("X-Auth"), "token-1");
  EXPECT_EQ(server.Last("/echo").Header("X-Zone"), "7");
  for (const std::string& call : {"SendWWW(" + Url("/echo") + ", nil, Record)",
                                  "AddWWWBasic(" + Url("/echo") + ", Record)"}) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(Request("HttpRequestHelper." + call));
    EXPECT_EQ(server.Last("/echo").headers.count("X-Auth"), 0U);
  }

  Run("HttpRequestHelper.ClearHead()");
  ASSERT_TRUE(Request("HttpRequestHelper.SendWWWHead(" + Url("/echo") + ", nil, Record)"));
  EXPECT_EQ(server.Last("/echo").headers.count("X-Auth"), 0U);
  // Adding the same name works again only because ClearHead has emptied the dictionary.
  Run("HttpRequestHelper.AddHead('X-Auth', 'token-2')");
  ASSERT_TRUE(Request("HttpRequestHelper.SendWWWHead(" + Url("/echo") + ", nil, Record)"));
  EXPECT_EQ(server.Last("/echo").Header("X-Auth"), "token-2");
}

TEST_F(HttpRequestHelperTest, FormsArriveAsTheServerExpectsThem) {
  // Text and bytes: multipart, the bytes intact.
  Run(R"(form = WebForm()
form:AddField('name', 'Ann "A" Lee')
form:AddBinaryData('avatar', 'P\0\r\n--x\255', 'a.png', 'image/png')
form:AddBinaryData('blob', '\1\2')
form:AddField('level', 12)
form:AddField('say "hi"', 'x'))");
  ASSERT_TRUE(Request("HttpRequestHelper.SendWWW(" + Url("/echo") + ", form, Record)"));
  testing::SeenRequest seen = server.Last("/echo");
  EXPECT_EQ(Last("text"), "POST");
  EXPECT_THAT(seen.Header("Content-Type"), HasSubstr("multipart/form-data; boundary="));
  // A single binary field turns the whole form into multipart, so the text fields arrive as parts
  // too, five in all.
  ASSERT_EQ(seen.parts.size(), 5U);
  const auto& name = seen.parts.find("name")->second;
  EXPECT_EQ(name.content, "Ann \"A\" Lee");
  EXPECT_EQ(name.filename, "");
  const auto& avatar = seen.parts.find("avatar")->second;
  // The zero byte and the line starting with two dashes, which resembles a boundary, must neither
  // shorten nor split the part. Lua's \255 is decimal, the same byte as \xff here.
  EXPECT_EQ(avatar.content, "P\0\r\n--x\xff"s);
  EXPECT_EQ(avatar.filename, "a.png");
  EXPECT_EQ(avatar.content_type, "image/png");
  const auto& blob = seen.parts.find("blob")->second;
  EXPECT_EQ(blob.content, "\1\2");
  // File name and type used when the script gives none.
  EXPECT_EQ(blob.filename, "file.dat");
  EXPECT_EQ(blob.content_type, "application/octet-stream");
  EXPECT_EQ(seen.parts.find("level")->second.content, "12");
  // A quote would end the quoted name in the part's header, so it is sent as %22.
  EXPECT_EQ(seen.parts.count("say %22hi%22"), 1U);

  // Text only: url-encoded in the body for POST and PUT, in the query for GET.
  Run("text = WebForm() text:AddField('q', 'a b&c=d') text:AddField('n', '1')");
  // The codes are kept as text because they are spliced into the script call. One form object
  // serves all three requests, so sending must not use it up.
  const std::pair<std::string, std::string> methods[] = {{"0", "POST"}, {"3", "PUT"}, {"1", "GET"}};
  for (const auto& [type, method] : methods) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(
        Request("HttpRequestHelper.SendWWWHead(" + Url("/echo") + ", text, Record, " + type + ")"));
    seen = server.Last("/echo");
    EXPECT_EQ(seen.method, method);
    // The & and = inside the value must be escaped, or the server would split it into further
    // fields.
    EXPECT_EQ(seen.params.find("q")->second, "a b&c=d");
    EXPECT_EQ(seen.params.find("n")->second, "1");
    EXPECT_TRUE(seen.parts.empty());
  }

  // A bare request carries no form.
  ASSERT_TRUE(Request("HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record)"));
  EXPECT_EQ(server.Last("/echo").body, "");
}

TEST_F(HttpRequestHelperTest, RequestsThatCannotBeMadeAreLoggedAndSendNothing) {
  struct Case {
    std::string code;
    std::string logged;
  };
  // Each case is stopped at another point: the address, the form with GET, the shared table. The
  // last one removes the table and hides _G, so a new table cannot be stored, and then puts _G
  // back for the code that follows.
  const Case cases[] = {
      {"HttpRequestHelper.AddWWWBasic('not an address', Record)",
       "not an absolute http or https address"},
      {"HttpRequestHelper.AddWWWBasic('ftp://127.0.0.1/x', Record)",
       "not an absolute http or https address"},
      {"f = WebForm() f:AddBinaryData('b', 'x') HttpRequestHelper.SendWWW(" + Url("/echo") +
           ", f, Record, 1)",
       "a form with binary data cannot be sent with GET"},
      {"WWWTableTemp = nil local g = _G _G = nil g.HttpRequestHelper.AddWWWBasic(" + Url("/echo") +
           ", g.Record) g._G = g",
       "GetTable WWWTableTemp failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    console.clear();
    // Run passes script errors on as exceptions, so getting past this line shows that these
    // refusals are logged and not raised.
    Run(c.code);
    Frames(5);
    EXPECT_THAT(console, Contains(HasSubstr(c.logged)));
    EXPECT_EQ(Results(), 0);
  }
  // Checked after all cases: the last two use a good address, and still nothing may arrive.
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(HttpRequestHelperTest, TheSharedTableIsMadeWhenMissingAndWrittenWithoutACallback) {
  // A value of the wrong type must be replaced by a table, just like a missing one.
  Run("WWWTableTemp = 'not a table'");
  Run("HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", nil, 1)");
  // Without a callback results does not grow, so the global is polled directly, first for being a
  // table and then for the finished flag.
  ASSERT_TRUE(RunUntil([&] { return Eval<bool>("type(WWWTableTemp) == 'table'"); }));
  ASSERT_TRUE(RunUntil([&] { return Eval<bool>("WWWTableTemp.isDone == true"); }));
  EXPECT_EQ(Eval<std::string>("WWWTableTemp.text"), "GET");
  EXPECT_EQ(Eval<std::string>("WWWTableTemp.data"), "GET");

  // The same table for every request, never cleared.
  Run("mine = WWWTableTemp mine.extra = 1");
  ASSERT_TRUE(Request("HttpRequestHelper.SendWWW(" + Url("/missing") + ", nil, Record, 1)"));
  // The extra field serves as a marker: it survives only if the later request neither replaces nor
  // clears the table.
  EXPECT_TRUE(Eval<bool>("rawequal(mine, WWWTableTemp) and mine.extra == 1"));
  EXPECT_EQ(Eval<std::string>("mine.error"), "Not Found");
}

TEST_F(HttpRequestHelperTest, ARequestOutlivingTheScriptStateEndsQuietly) {
  Run("HttpRequestHelper.AddWWWBasic(" + Url("/hold") + ", Record, 1)");
  // The order matters: the state is destroyed while the server still holds the answer, which is
  // released only then and so finds no script to report to.
  LuaManager::Instance().Destroy();
  server.Release();
  ASSERT_TRUE(RunUntil([&] { return runtime->web().inFlightCount() == 0; }));
  Frames(2);
  // The late answer must not bring a new script state into being.
  EXPECT_EQ(LuaManager::Instance().LuaState_(), nullptr);
  EXPECT_THAT(console, Not(Contains(HasSubstr("error"))));
}

TEST_F(HttpRequestHelperTest, WithoutAScriptStateNothingIsSent) {
  LuaManager::Instance().Destroy();
  console.clear();
  // Called from C++ with an empty callback, as there is no Lua left to call it from.
  HttpRequestHelper::AddWWWBasic(server.Url("/echo"), {}, 1);
  Frames(3);
  EXPECT_TRUE(server.seen().empty());
  EXPECT_TRUE(console.empty());
}

// Unlike a bad address, which is only logged, a missing controller is raised as an error in the
// calling script, and no request leaves.
TEST_F(HttpRequestHelperTest, WithoutABootControllerTheScriptGetsAnError) {
  Helper::mainLogicObj() = nullptr;
  EXPECT_THAT(ErrorOf("HttpRequestHelper.AddWWWBasic(" + Url("/echo") + ", Record)"),
              HasSubstr("no boot controller on Helper.mainLogicObj"));
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace qorvale
