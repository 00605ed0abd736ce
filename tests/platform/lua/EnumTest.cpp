/*
 * Checks how registered C++ enums appear in Lua: as userdata boxes that compare by enum and value,
 * print a name and convert to and from integers. The tests evaluate script text for values and
 * error messages, and the last one works on the Lua stack to see that C++ pushes the same box that
 * scripts find in the enum table.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/State.h"

namespace qorvale::lua {
namespace {

using testing::ErrorOf;
using testing::Eval;

enum class NetResult { Success_ConnectedServer = 1, Fail_Timeout = 4, Alias = 4 };
// First has the same number as Success_ConnectedServer, so a comparison between the two shows that
// the enum type counts too.
enum class Other { First = 1 };

class EnumTest : public ::testing::Test {
 protected:
  EnumTest() {
    // The order matters: Fail_Timeout and Alias are both 4, and the name registered first is the
    // one printed.
    state.Enum<NetResult>("NetResult")
        .Value("Success_ConnectedServer", NetResult::Success_ConnectedServer)
        .Value("Fail_Timeout", NetResult::Fail_Timeout)
        .Value("Alias", NetResult::Alias);
    state.Enum<Other>("Other").Value("First", Other::First);
  }
  State state;
};

TEST_F(EnumTest, BoxedValuesCompareConvertAndPrint) {
  // Each value has a single box, so IntToEnum(4) is raw equal to the named member. A number
  // without a name, such as 99, still gets a box and prints as its number. ToInt gives a Lua
  // number, which Eval reads as text.
  const struct {
    const char* expression;
    const char* result;
  } cases[] = {
      {"tostring(NetResult.Success_ConnectedServer)", "Success_ConnectedServer"},
      {"NetResult.Fail_Timeout:ToInt()", "4"},
      {"tostring(NetResult.IntToEnum(1) == NetResult.Success_ConnectedServer)", "true"},
      {"tostring(rawequal(NetResult.IntToEnum(4), NetResult.Fail_Timeout))", "true"},
      {"tostring(NetResult.Alias == NetResult.Fail_Timeout)", "true"},
      {"tostring(NetResult.Alias)", "Fail_Timeout"},  // the first name of a value
      {"tostring(NetResult.IntToEnum(99))", "99"},
      {"NetResult.IntToEnum(99):ToInt()", "99"},
      {"tostring(NetResult.Success_ConnectedServer == Other.First)", "false"},
      {"tostring(NetResult.Success_ConnectedServer:ToInt() == 1)", "true"},
      {"tostring(NetResult.Missing)", "nil"},
      {"type(NetResult.Fail_Timeout)", "userdata"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval<std::string>(state, c.expression), c.result) << c.expression;
  }
}

TEST_F(EnumTest, ValuesAreReadOnlyAndIntToEnumChecksItsArgument) {
  // Another enum named Other exists as a global, yet it is no member of NetResult, so that
  // assignment fails as unknown and not as read-only.
  const struct {
    const char* code;
    const char* message;
  } cases[] = {
      {"NetResult.Fail_Timeout = 3", "NetResult.Fail_Timeout is read-only"},
      {"NetResult.Other = 3", "NetResult has no member 'Other'"},
      {"NetResult.IntToEnum('x')",
       "NetResult.IntToEnum: bad argument #1 (number expected, got string)"},
      {"NetResult.IntToEnum(1.5)",
       "NetResult.IntToEnum: bad argument #1 (integer expected, got 1.5)"},
  };
  for (const auto& c : cases) {
    const std::string message = ErrorOf(state, c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.code << " -> " << message;
  }
}

TEST_F(EnumTest, CppReadsBoxesAndNumbersAndPushesTheSameBox) {
  EXPECT_EQ(Eval<NetResult>(state, "NetResult.Fail_Timeout"), NetResult::Fail_Timeout);
  EXPECT_EQ(Eval<NetResult>(state, "1"), NetResult::Success_ConnectedServer);
  lua_State* L = state.L();
  Convert<NetResult>::Push(L, NetResult::Fail_Timeout);
  lua_getglobal(L, "NetResult");
  lua_getfield(L, -1, "Fail_Timeout");
  // The stack holds the pushed box, the enum table and the field, so -3 is the pushed box and -1
  // the one from the table.
  EXPECT_TRUE(lua_rawequal(L, -1, -3));
  EXPECT_TRUE(Convert<NetResult>::Is(L, -1));
  // The same box is refused for the other enum, although both are userdata.
  EXPECT_FALSE(Convert<Other>::Is(L, -1));
  lua_settop(L, 0);
}

}  // namespace
}  // namespace qorvale::lua
