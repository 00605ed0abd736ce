// The channel login's web requests against a server on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/SharedValues.h"
#include "platform/web/TestServer.h"
#include "sdk/SDK.h"
#include "sdk/SdkHost.h"
#include "support/RunUntil.h"
#include "support/RuntimeFixture.h"

namespace qorvale {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The unnamed namespace keeps this type separate from the Reporter in SdkCallbacksTest.cpp, so
// both can be linked into one program.
class Reporter : public platform::Component, public StepReporter {
 public:
  void ReportStep(std::int32_t step, const std::string& desc) override {
    events->push_back("step " + std::to_string(step) + " " + desc);
  }
  std::vector<std::string>* events = nullptr;
};

// Exists to be a base class: a plain member of the fixture would be constructed only after
// RuntimeFixture, which needs the server's addresses in its constructor.
struct WithServer {
  testing::TestServer server;
};

// One address ends in a slash and the other does not, yet both must lead to a path with a single
// slash before "api".
platform::Config TokenConfig(const testing::TestServer& server) {
  platform::Config config;
  config.sdk.tokenCheckPrimary = server.Url("/primary/");
  config.sdk.tokenCheckSecondary = server.Url("/secondary");
  config.sdk.tokenSecondaryPrefix = "AB_";
  return config;
}

// The order of the bases matters. WithServer is constructed first, so TokenConfig can read the
// server, and destroyed last, so the server outlives the runtime.
class TokenCheckTest : public WithServer, public testing::RuntimeFixture {
 protected:
  TokenCheckTest() : RuntimeFixture(TokenConfig(server)) {
    platform::SceneObject* object = engine().CreateObject("GameMain");
    object->AddComponent<Reporter>()->events = &events;
    sdk = object->AddComponent<SDK>();
    // Records the name alone; the tests here do not look at script arguments.
    SdkHost::Current().callScript = [this](const std::string& name,
                                           const std::optional<std::string>&) {
      events.push_back(name);
    };
    for (const char* path : {"/primary/api/cp/checkToken", "/secondary/api/cp/checkToken"}) {
      server.Get(path, [](const httplib::Request&, httplib::Response& response) {
        response.set_content("checked", "text/plain");
      });
    }
    // Reads `status` and `answer` when a request arrives, so a test sets them before it posts.
    server.Post("/verify", [this](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(answer, "text/plain");
    });
  }

  // `count` is the total since the server started, not the number of new requests. Waiting for the
  // running tasks to end as well gives the SDK time to act on the answer before a test looks at
  // `events`.
  bool Served(std::size_t count) {
    return testing::RunUntil(
        [this] { engine().RunFrame(); },
        [&] { return server.seen().size() >= count && engine().runningTaskCount() == 0; });
  }

  SDK* sdk = nullptr;
  std::vector<std::string> events;
  std::string answer = "1";
  int status = 200;
};

// The prefix "AB_" counts only at the very start and in the same case: "XAB_", "ab_tok" and an
// empty token all go to the primary endpoint.
TEST_F(TokenCheckTest, TheTokenPicksTheEndpointAndEveryValueIsEncoded) {
  const struct {
    const char* token;
    const char* path;
  } cases[] = {
      {"AB_tok", "/secondary/api/cp/checkToken"},
      {"ab_tok", "/primary/api/cp/checkToken"},
      {"XAB_", "/primary/api/cp/checkToken"},
      {"", "/primary/api/cp/checkToken"},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    // The space, "&", "/", "=" and "+" would change or split the query if sent raw; "u m&x" has to
    // travel as "u%20m%26x" and arrive whole.
    sdk->startCheckToken(5, "u m&x", c.token, "s/g=+");
    ASSERT_TRUE(Served(++count)) << c.token;
    const testing::SeenRequest seen = server.seen().back();
    EXPECT_EQ(seen.path, c.path) << c.token;
    EXPECT_THAT(seen.params, UnorderedElementsAre(Pair("appid", "5"), Pair("umid", "u m&x"),
                                                  Pair("token", c.token), Pair("sig", "s/g=+")))
        << c.token;
  }
  // This is the line of the first row, the only one sent to the secondary address. The token and
  // signature are masked, the other values are not.
  EXPECT_TRUE(Logged("log: token check " + server.Url("/secondary") +
                     "/api/cp/checkToken?appid=5&umid=u%20m%26x&token=***&sig=***"));
}

TEST_F(TokenCheckTest, AVerificationRecordsTheUserReportsStepFiveAndCallsLoginOK) {
  core::Shared().Uid = "u1";
  sdk->StartSendPost(server.Url("/verify"), {{"uid", "u1"}, {"token", "t-secret"}});
  ASSERT_TRUE(Served(1));
  EXPECT_THAT(server.Last("/verify").params,
              UnorderedElementsAre(Pair("uid", "u1"), Pair("token", "t-secret")));
  EXPECT_THAT(events, ElementsAre("step 5 user loin ok", "LoginModule.LoginOK"));
  EXPECT_EQ(SDK::SdkUserID(), "u1");
  EXPECT_TRUE(Logged("log: Post text:1"));
}

// The first "0" brings no logout, since nothing was verified before it; the second does, ahead of
// the new login's events.
TEST_F(TokenCheckTest, AnAnswerOfZeroAfterAnEarlierVerificationLogsOutFirst) {
  answer = "0";
  core::Shared().Uid = "u1";
  sdk->StartSendPost(server.Url("/verify"), {});
  ASSERT_TRUE(Served(1));
  EXPECT_THAT(events, ElementsAre("step 5 user loin ok", "LoginModule.LoginOK"));
  events.clear();
  // The form is empty, so the "u2" recorded below can come only from this shared value.
  core::Shared().Uid = "u2";
  sdk->StartSendPost(server.Url("/verify"), {});
  ASSERT_TRUE(Served(2));
  EXPECT_THAT(events,
              ElementsAre("LoginModule.Logout", "step 5 user loin ok", "LoginModule.LoginOK"));
  EXPECT_EQ(SDK::SdkUserID(), "u2");
}

TEST_F(TokenCheckTest, AFailedVerificationOnlyLogsItsError) {
  // The expected log line holds the status and its reason phrase, not the body, which carries a
  // token.
  status = 500;
  answer = "token=leaked";
  SDK::SdkUserID() = "earlier";
  sdk->StartSendPost(server.Url("/verify"), {});
  ASSERT_TRUE(Served(1));
  EXPECT_THAT(events, IsEmpty());
  EXPECT_EQ(SDK::SdkUserID(), "earlier");
  EXPECT_TRUE(Logged("log: Post error:500 Internal Server Error"));
}

// The exception reaches the caller directly and no task is left running.
TEST_F(TokenCheckTest, ABadVerificationAddressIsTheCallersError) {
  EXPECT_THROW(sdk->StartSendPost("not an address", {}), std::invalid_argument);
  EXPECT_EQ(engine().runningTaskCount(), 0u);
}

// Uses the default configuration and no server, so neither endpoint is set.
class UnsetTokenCheckTest : public testing::RuntimeFixture {};

TEST_F(UnsetTokenCheckTest, WithoutAnEndpointTheCheckSaysSoAndSendsNothing) {
  SDK* sdk = engine().CreateObject("GameMain")->AddComponent<SDK>();
  sdk->startCheckToken(5, "u", "t", "s");
  EXPECT_TRUE(Logged("warning: token check not sent: [sdk] token_check_url is not set"));
  EXPECT_EQ(engine().runningTaskCount(), 0u);
}

}  // namespace
}  // namespace qorvale
