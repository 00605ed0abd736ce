/*
 * Stops Lua scripts that would loop for ever by requesting a ScriptInterrupt, and checks when the
 * request takes effect. An interrupt acts on a state only while attached to it, but the request
 * itself is remembered, so it may come before Attach, during a run or after Detach. The looping
 * scripts are interrupted from a second thread, as the thread running them is busy.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/ScriptInterrupt.h"
#include "platform/lua/State.h"

namespace qorvale::lua {
namespace {

using testing::ErrorOf;
using ::testing::HasSubstr;

// Requests the interrupt from another thread once the script has started looping.
std::string InterruptedError(State& state, ScriptInterrupt& interrupt, const std::string& code) {
  std::atomic<bool> started{false};
  // The code has to call Started(), which sets the flag; without that the requester would wait for
  // ever and join() would hang.
  testing::RegisterStarted(state.L(), started);
  std::thread requester([&] {
    while (!started) {
      std::this_thread::yield();
    }
    interrupt.Request();
  });
  const std::string error = ErrorOf(state, code);
  // Must come before the return, since the thread uses the local flag by reference.
  requester.join();
  return error;
}

TEST(ScriptInterruptTest, ARequestFromAnotherThreadEndsAScriptThatLoops) {
  const struct {
    const char* name;
    const char* code;
  } cases[] = {
      {"empty loop", "Started() while true do end"},
      {"loop that counts", "Started() local n = 0 while true do n = n + 1 end"},
      {"loop that calls", "Started() local function f(x) return x end while true do f(1) end"},
      {"loop that swallows errors",
       "Started() while true do pcall(function() while true do end end) end"},
      {"loop in a coroutine", "Started() coroutine.wrap(function() while true do end end)()"},
  };
  // Every case gets a fresh state and interrupt, because a request stays in force once made. The
  // pcall case matters most: the script catches the error and loops on, so raising it once would
  // not end the run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State state;
    ScriptInterrupt interrupt;
    interrupt.Attach(state);
    EXPECT_THAT(InterruptedError(state, interrupt, c.code), HasSubstr("interrupted"));
    EXPECT_TRUE(interrupt.requested());
    interrupt.Detach();
  }
}

TEST(ScriptInterruptTest, ARequestBeforeAttachStopsTheFirstInstruction) {
  State state;
  ScriptInterrupt interrupt;
  EXPECT_FALSE(interrupt.requested());
  EXPECT_EQ(ErrorOf(state, "x = 1"), "");
  interrupt.Request();
  EXPECT_EQ(ErrorOf(state, "x = 2"), "") << "a state not attached runs on";
  interrupt.Attach(state);
  EXPECT_THAT(ErrorOf(state, "while true do end"), HasSubstr("interrupted"));
  EXPECT_THAT(ErrorOf(state, "x = 3"), HasSubstr("interrupted")) << "and stays interrupted";
  interrupt.Detach();
}

// The inner block ends the state's life before the request is made, so Request must no longer
// touch the state it was once attached to.
TEST(ScriptInterruptTest, ARequestAfterDetachLeavesTheClosedStateAlone) {
  ScriptInterrupt interrupt;
  {
    State state;
    interrupt.Attach(state);
    interrupt.Detach();
    state.Dispose();
  }
  interrupt.Request();
  EXPECT_TRUE(interrupt.requested());
}

}  // namespace
}  // namespace qorvale::lua
