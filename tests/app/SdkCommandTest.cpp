// qorvale sdk send against a control port in this process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "app/SdkCommand.h"
#include "platform/android/SdkControlPort.h"
#include "platform/engine/Engine.h"

namespace qorvale::app {
namespace {

using ::testing::HasSubstr;

TEST(SdkSendTest, PrintsTheAnswerAndExitsByIt) {
  platform::Engine engine(std::make_unique<platform::ManualClock>());
  const platform::android::SdkControlPort port(engine.messages(), "GameMain", 0);
  const struct {
    const char* line;
    int exitCode;
    const char* out;
    const char* err;
  } cases[] = {
      {R"(OnSdkCallback {"type":"logout","code":0})", 0, "ok\n", ""},
      {"OnSdkCallback", 1, "", "qorvale sdk send: error: expected CALLBACK ARGUMENT"},
      {"Unknown x", 1, "", "error: no SDK callback is named 'Unknown'"},
      {"OnSdkCallback a\nOnSdkCallback b", 1, "", "the line holds a line break"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunSdkSend(port.port(), c.line, out, err), c.exitCode) << c.line;
    EXPECT_EQ(out.str(), c.out) << c.line;
    EXPECT_THAT(err.str(), HasSubstr(c.err)) << c.line;
  }
}

TEST(SdkSendTest, APortNobodyListensOnIsAnError) {
  std::uint16_t unused = 0;
  {
    platform::Engine engine(std::make_unique<platform::ManualClock>());
    const platform::android::SdkControlPort port(engine.messages(), "GameMain", 0);
    unused = port.port();
  }
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunSdkSend(unused, "OnSdkCallback {}", out, err), 1);
  EXPECT_THAT(err.str(), HasSubstr("cannot reach the SDK control port 127.0.0.1:"));
}

}  // namespace
}  // namespace qorvale::app
