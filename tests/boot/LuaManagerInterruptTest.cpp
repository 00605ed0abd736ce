/*
 * Runs a scripted frame function that never returns and has a second thread ask for it to be
 * stopped while the main thread is inside Tick. The outcome is read from the captured console
 * lines: one warning with a traceback, no error line and an unchanged error count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "boot/LuaManager.h"
#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/ScriptFramePump.h"
#include "platform/lua/ScriptInterrupt.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class LuaManagerInterruptTest : public testing::ScriptFixture {
 protected:
  LuaManager& lua() { return LuaManager::Instance(); }
  void SetUp() override { ASSERT_TRUE(lua().Create()); }

  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& line : console) {
      if (line.starts_with(prefix)) {
        found.push_back(line);
      }
    }
    return found;
  }
};

// The interrupt's errors end the script; they are the user's doing, not the script's fault.
TEST_F(LuaManagerInterruptTest, AnInterruptStopsALoopingFrameEventWithoutCountingAsAScriptError) {
  lua::ScriptInterrupt interrupt;
  lua().SetInterrupt(&interrupt);
  std::atomic<bool> started{false};
  lua::testing::RegisterStarted(lua().LuaState_()->L(), started);
  lua().LuaState_()->DoString("function Update() Started() while true do end end", "=frame");
  engine().CreateObject("pump")->AddComponent<lua::ScriptFramePump>(*lua().LuaState_());
  // Waiting for the flag makes the request arrive while the script is already looping, not before
  // the frame begins.
  std::thread requester([&] {
    while (!started) {
      std::this_thread::yield();
    }
    interrupt.Request();
  });
  engine().Tick();
  requester.join();
  // No requester is left for this frame, so it must return unaided, and it must not add a second
  // warning.
  engine().Tick();
  const auto warnings = LinesStartingWith("warning: script interrupted: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("interrupted\nstack traceback:"));
  EXPECT_EQ(lua().scriptErrorCount(), 0);
  EXPECT_THAT(LinesStartingWith("error: "), IsEmpty());
  // The interrupt is a local, while the manager is a singleton that outlives it, so the pointer is
  // cleared before the test returns.
  lua().Destroy();
  lua().SetInterrupt(nullptr);
}

}  // namespace
}  // namespace qorvale
