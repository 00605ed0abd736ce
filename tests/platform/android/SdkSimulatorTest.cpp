// The simulated SDK and the control port, driving a component through messages by name.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/android/DesktopActivity.h"
#include "platform/android/SdkControlPort.h"
#include "platform/android/SdkSimulator.h"
#include "platform/config/Config.h"
#include "platform/engine/Engine.h"
#include "support/RunUntil.h"

namespace qorvale::platform::android {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Records the callbacks it is sent, with the frame they arrived in.
class Callbacks : public Component {
 public:
  void OnSdkCallback(const std::string& message) { Add("OnSdkCallback", message); }
  void SetSdkParam(const std::string& param) { Add("SetSdkParam", param); }
  // In order of arrival; tests may clear it between steps.
  std::vector<std::string> received;

 private:
  void Add(const char* name, const std::string& argument) {
    // Gives entries such as "SetSdkParam extra @5". The frame is read when the handler runs, so it
    // is the frame of delivery and not of sending.
    received.push_back(std::string(name) + " " + argument + " @" +
                       std::to_string(engine().time().frameCount()));
  }
};

class SdkSideTest : public ::testing::Test {
 protected:
  // Messages find their handler by name, so the methods are registered before a test sends any.
  SdkSideTest() {
    engine.messages().AddMethod<Callbacks>("OnSdkCallback", &Callbacks::OnSdkCallback);
    engine.messages().AddMethod<Callbacks>("SetSdkParam", &Callbacks::SetSdkParam);
  }
  // The name must be the one the tests give to the simulator and the control port, which address
  // their messages to it.
  Callbacks* MakeObject() { return engine.CreateObject("GameMain")->AddComponent<Callbacks>(); }

  // As a fixture member it outlives the simulators and ports that the test bodies create on it.
  Engine engine{std::make_unique<ManualClock>()};
};

// The start entry is sent by itself once the object exists, while the answer entries wait for the
// call they name. Two of them answer the same call, and the one listed last has the shorter delay.
constexpr const char* kSimulation = R"(
[[start]]
callback = "OnSdkCallback"
message = '{"type":"init","code":0}'

[[answer]]
call = "sdkDoLogin"
callback = "OnSdkCallback"
message = '{"type":"login","code":0,"id":"u1","sdkLoginParam":"p"}'
frames = 3

[[answer]]
call = "sdkDoLogin"
callback = "SetSdkParam"
message = "extra"
frames = 0
)";

TEST_F(SdkSideTest, TheSimulationStartsOnceTheObjectExistsAndAnswersCallsAfterTheirFrames) {
  SdkSimulator simulator(engine, "GameMain", SdkSimulation::Parse(kSimulation, "sdk.toml"));
  engine.RunFrame();
  engine.RunFrame();  // frames 1 and 2 without the object: nothing is lost
  Callbacks* callbacks = MakeObject();
  engine.RunFrame();  // 3: the object is seen
  engine.RunFrame();  // 4: the init arrives
  EXPECT_THAT(callbacks->received, ElementsAre(R"(OnSdkCallback {"type":"init","code":0} @4)"));
  callbacks->received.clear();
  // Both calls are made after frame 4. The answer with frames = 0 arrives in the next frame, 5,
  // and the one with frames = 3 in frame 7 (4 + 3), so the second entry overtakes the first.
  simulator.OnCall("sdkDoLogin");
  simulator.OnCall("getNetwork");  // no answer for it
  // Runs frames 5 to 8, one more than needed, so that a surplus message would still show.
  for (int i = 0; i < 4; ++i) engine.RunFrame();
  EXPECT_THAT(
      callbacks->received,
      ElementsAre("SetSdkParam extra @5",
                  R"(OnSdkCallback {"type":"login","code":0,"id":"u1","sdkLoginParam":"p"} @7)"));
}

TEST_F(SdkSideTest, ABadSimulationNamesTheFileAndTheEntry) {
  // Entries are counted from 1 within their section. For the syntax error in the last case just
  // the file and line are compared, not the parser's wording.
  const struct {
    const char* toml;
    const char* error;
  } cases[] = {
      {"[[answer]]\ncallback = \"OnSdkCallback\"", "sdk.toml: answer entry 1: no call"},
      {"[[answer]]\ncall = \"sdkDoLogin\"\ncallback = \"OnLogin\"",
       "sdk.toml: answer entry 1: no SDK callback is named OnLogin"},
      {"[[start]]\ncallback = \"OnSdkCallback\"\nframes = -1",
       "sdk.toml: start entry 1: frames must be a whole number of frames"},
      {"[[start]]\ncallback = \"OnSdkCallback\"\nmesage = \"x\"",
       "sdk.toml: start entry 1: unknown key mesage"},
      {"[[start]]\ncallback = \"OnSdkCallback\"\nmessage = 3",
       "sdk.toml: start entry 1: message must be a string"},
      {"[answers]\n", "sdk.toml: answers: unknown section"},
      {"start = 1\n", "sdk.toml: start must be an array of tables ([[start]])"},
      {"[[start]\n", "sdk.toml:1:"},
  };
  for (const auto& c : cases) {
    try {
      SdkSimulation::Parse(c.toml, "sdk.toml");
      // Reached only when Parse accepts the text; a ConfigError skips it.
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const ConfigError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.error)) << c.toml;
    }
  }
}

TEST(ControlLineTest, TakesAKnownCallbackAndItsArgument) {
  // A line is split at its first space: later spaces belong to the argument, and a trailing
  // carriage return is dropped. "RunLuaFunction " is accepted with an empty argument, but a name
  // without a space is refused. A leading space makes the name empty, and names are
  // case-sensitive.
  const struct {
    const char* line;
    bool ok;
    const char* callback;
    const char* argument;
    const char* error;
  } cases[] = {
      {R"(OnSdkCallback {"type":"logout","code":0})", true, "OnSdkCallback",
       R"({"type":"logout","code":0})", ""},
      {"SetSdkParam a b c\r", true, "SetSdkParam", "a b c", ""},
      {"RunLuaFunction ", true, "RunLuaFunction", "", ""},
      {"OnSdkCallback", false, "", "", "expected CALLBACK ARGUMENT"},
      {"", false, "", "", "expected CALLBACK ARGUMENT"},
      {"onsdkcallback {}", false, "", "", "no SDK callback is named 'onsdkcallback'"},
      {" OnSdkCallback {}", false, "", "", "no SDK callback is named ''"},
  };
  for (const auto& c : cases) {
    const ControlLine line = ParseControlLine(c.line);
    EXPECT_EQ(line.ok, c.ok) << c.line;
    EXPECT_EQ(line.callback, c.callback) << c.line;
    EXPECT_EQ(line.argument, c.argument) << c.line;
    EXPECT_THAT(line.error, HasSubstr(c.error)) << c.line;
  }
}

// A client of the control port: sends bytes, reads answer lines.
class PortClient {
 public:
  // Connects to the loopback interface; port and address go in network byte order, as the socket
  // calls expect.
  explicit PortClient(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  ~PortClient() { close(fd_); }
  void Send(const std::string& bytes) {
    // With MSG_NOSIGNAL, writing to a connection the port has closed gives an error this check
    // reports, where SIGPIPE would end the whole test program.
    EXPECT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads byte by byte so that nothing after the newline is consumed and the next call starts at
  // the next answer. It blocks until a line is complete; at the end of the stream or on an error
  // it returns what it has.
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (read(fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

 private:
  int fd_;
};

TEST_F(SdkSideTest, TheControlPortQueuesGoodLinesAndAnswersBadOnesWithAnError) {
  Callbacks* callbacks = MakeObject();
  // Port 0 lets the system choose a free port, which port() then reports.
  SdkControlPort port(engine.messages(), "GameMain", 0);
  ASSERT_NE(port.port(), 0);
  PortClient client(port.port());
  // Two lines in one send: each gets its own answer, in the order sent.
  client.Send("OnSdkCallback {\"type\":\"logout\",\"code\":0}\nNoSuch x\n");
  EXPECT_EQ(client.ReadLine(), "ok");
  EXPECT_THAT(client.ReadLine(), HasSubstr("error: no SDK callback is named 'NoSuch'"));
  // The oversized line is refused, yet the connection stays usable, and the start of the next
  // line, sent in the same write, is kept.
  client.Send(std::string(SdkControlPort::kMostLineBytes + 10, 'a') + "\nSetSdkParam ");
  EXPECT_THAT(client.ReadLine(), HasSubstr("error: the line is longer than"));
  client.Send("p2\n");  // a line may arrive in pieces
  EXPECT_EQ(client.ReadLine(), "ok");
  // An "ok" means the message was queued; it reaches the object in a frame, so frames are run
  // until both good lines have arrived. The refused lines deliver nothing, which leaves the good
  // ones at positions 0 and 1.
  ASSERT_TRUE(testing::RunUntil([this] { engine.RunFrame(); },
                                [&] { return callbacks->received.size() >= 2; }));
  EXPECT_THAT(callbacks->received[0], HasSubstr(R"(OnSdkCallback {"type":"logout","code":0})"));
  EXPECT_THAT(callbacks->received[1], HasSubstr("SetSdkParam p2"));
}

TEST_F(SdkSideTest, APortInUseIsAClearError) {
  // Stays alive through the whole test, so its port is taken when the second one asks for it.
  SdkControlPort first(engine.messages(), "GameMain", 0);
  try {
    SdkControlPort second(engine.messages(), "GameMain", first.port());
    ADD_FAILURE() << "a second port listened on " << first.port();
  } catch (const ControlPortError& error) {
    EXPECT_THAT(error.what(), HasSubstr("127.0.0.1:" + std::to_string(first.port())));
  }
}

}  // namespace
}  // namespace qorvale::platform::android
