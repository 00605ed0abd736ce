// A whole login through the simulated SDK and the control port, with the real binary.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "e2e/E2eSupport.h"
#include "platform/web/TestServer.h"
#include "support/TempDir.h"

namespace qorvale::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One value followed through the whole run: it goes into the simulated login answer, must come
// back in the script's post to /verify, and must then be absent from both logs.
constexpr const char* kLoginParam = "secret-login-param";

// The scripts log in, post the verification, start the token check once it is verified and
// quit once logged out again.
std::string LoginMain(const std::string& verifyUrl) {
  // LoginOK handles two events: with json it posts the verification, without json it takes the
  // user as verified and starts the token check. Done quits only when both flags are set, so
  // neither the verification nor the logout alone ends the game. The raw string is cut once to put
  // verifyUrl inside the Lua quotes.
  return R"(
LoginModule = {}
local verified, loggedOut = false, false
local function Done()
  if verified and loggedOut then GameLuaAPI.QuitGame() end
end
function LoginModule.LoginOK(json)
  if json then
    Helper.Log("e2e: login json of " .. string.len(json) .. " bytes")
    SDK.SendPost(")" +
         verifyUrl + R"(", {uid = GameLuaAPI.Uid, param = GameLuaAPI.SdkLoginParam})
  else
    verified = true
    Helper.Log("e2e: verified " .. SDK.SdkUserID)
    SDK.startCheckToken(5, GameLuaAPI.Uid, "t0ken-value", "s1g-value")
    Done()
  end
end
function LoginModule.Logout()
  loggedOut = true
  Helper.Log("e2e: logged out, uid '" .. GameLuaAPI.Uid .. "'")
  Done()
end
function Main_OnGameStart()
  Helper.Log("e2e: Main_OnGameStart")
  GameLuaAPI.SDKLogin()
end
)";
}

// Binds to port 0, which lets the system pick a free port, and reads the pick back with
// getsockname. The socket is closed before returning so that the game's process can bind the
// number itself.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  // sin_port is in network byte order: 8080 is stored as bytes 1F 90, which a little-endian
  // machine would read as 36895 without ntohs.
  return ntohs(address.sin_port);
}

// Control passes back and forth: the script logs in and posts to /verify, then starts the token
// check; the check's arrival at the collector makes the test send a logout, and that lets the
// script quit.
TEST(SdkEndToEndTest, ASimulatedLoginIsVerifiedReportedAndKeptOutOfTheLogs) {
  testing::TempDir dir;
  testing::TestServer collector;
  collector.Get("/collector/StepRecord", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("", "text/plain");
  });
  collector.Get("/api/cp/checkToken", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("{}", "application/json");
  });
  collector.Post("/verify", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("1", "text/plain");
  });
  GameSet set({QORVALE_BINARY, dir.path(), 30, {}});
  // The collector exists before this point because its address is written into the script text.
  set.SetMainScript(LoginMain(collector.Url("/verify")));
  set.Pack(kCoreArchiveRules);

  const int controlPort = FreeLoopbackPort();
  // The TOML single quotes keep the JSON's double quotes literal.
  WriteText(set.Config().parent_path() / "sdk.toml", std::string(R"(
[[start]]
callback = "OnSdkCallback"
message = '{"type":"init","code":0}'
frames = 0

[[answer]]
call = "sdkDoLogin"
callback = "OnSdkCallback"
message = '{"type":"login","code":0,"id":"user-7","sdkLoginParam":")") +
                                                         kLoginParam + R"("}'
frames = 2
)");
  WriteText(set.Config(),
            "[folders]\npersistent = \"data\"\nbuiltin = \"builtin\"\n"
            "[engine]\nfade_logo = false\n"
            "[update]\nhot_update = true\nservers = [\"127.0.0.1:" +
                std::to_string(set.server().port()) +
                "\"]\nstep_report = true\nreport_server = \"127.0.0.1\"\nreport_port = " +
                std::to_string(collector.port()) +
                "\n[sdk]\nsimulator = \"sdk.toml\"\ncontrol_port = " + std::to_string(controlPort) +
                "\ntoken_check_url = \"" + collector.Url("") + "\"\n");

  bool sent = false;
  // Stays -1 if no logout was sent, so the later check for 0 also fails when the token check never
  // arrived.
  int sendExit = -1;
  std::string sendOutput;
  ShellOptions options;
  options.args = {"run", "--config", set.Config().string(), "--log-file", "--seconds", "30"};
  // Used as a hook while the game runs: it returns false every time, so it never asks for a kill.
  options.killWhen = [&] {
    if (!sent) {
      for (const auto& seen : collector.seen()) {
        if (seen.path == "/api/cp/checkToken") {
          // Set before the tool runs, so later calls do not send the logout again.
          sent = true;
          const ToolRun send = RunTool({QORVALE_BINARY, "sdk", "send", std::to_string(controlPort),
                                        R"(OnSdkCallback {"type":"logout","code":0})"});
          sendExit = send.exitCode;
          sendOutput = send.output;
        }
      }
    }
    return false;
  };
  const ShellResult run = RunShell(QORVALE_BINARY, options);
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(sendExit, 0) << sendOutput;

  EXPECT_THAT(run.output, HasSubstr("e2e: verified user-7")) << run.Describe();
  // The quotes make an empty uid visible: it is already cleared when the script's Logout runs.
  EXPECT_THAT(run.output, HasSubstr("e2e: logged out, uid ''")) << run.Describe();
  // The script had the whole login message and its parameter.
  EXPECT_EQ(collector.Last("/verify").params.find("param")->second, kLoginParam);

  std::vector<std::string> steps;
  for (const auto& seen : collector.seen()) {
    if (seen.path == "/collector/StepRecord") steps.push_back(seen.params.find("step")->second);
  }
  // Steps 3 and 4 are sent in the same frame and may arrive either way round; the SDK's start
  // is reported long before the scripts' state exists.
  EXPECT_THAT(steps, ::testing::UnorderedElementsAre("1", "2", "3", "4", "5")) << run.Describe();
  // The expectation above does not stop the test, and front() on an empty vector is undefined.
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), "1");

  const std::string logFile = ReadText(set.Persistent() / "Log.html");
  // The masked field proves that the login message was logged, so the missing credential below is
  // not just a missing line.
  EXPECT_THAT(logFile, HasSubstr(R"("sdkLoginParam":"***")"));
  EXPECT_THAT(run.output, HasSubstr("&token=***&sig=***"));
  // Masking touches the logs only; the request itself carries the real token.
  EXPECT_EQ(collector.Last("/api/cp/checkToken").params.find("token")->second, "t0ken-value");
  for (const std::string& log : {logFile, run.output}) {
    for (const char* credential : {kLoginParam, "t0ken-value", "s1g-value"}) {
      EXPECT_THAT(log, Not(HasSubstr(credential)));
    }
  }
}

}  // namespace
}  // namespace qorvale::e2e
