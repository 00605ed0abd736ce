/*
 * Shows how C++ classes registered on a State behave for Lua scripts, from overload choice to
 * refused registrations. The fixture registers a small set of classes and publishes two objects
 * owned by C++ as Lua globals. Tests then run script text and compare its value, its error message
 * or the C++ state it changed. Most cases are rows of code and expected text that ExpectAll and
 * ExpectFailures run one after another on the same state, so an assignment made earlier in a test
 * is visible to later rows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/State.h"

namespace qorvale::lua {
namespace {

using testing::ErrorOf;
using testing::Eval;
using testing::Probe;
using testing::SpecialProbe;

struct Helper {};    // static-only class
struct Network {};   // encloses a nested type
struct Callback {};  // the nested type
struct GameLuaAPI {};
enum class eChannel { eChannel_None = 0, eChannel_TapTap = 3 };

struct Expectation {
  const char* code;  // an expression
  const char* result;
};

// Here the code is a statement, a call or an assignment that must fail, and the message is only a
// part of the error text.
struct Failure {
  const char* code;
  const char* message;
};

// A registered world: Helper with overloads, static properties, a constant and an
// event; Probe objects with methods and properties; SpecialProbe derived from Probe.
class ClassTest : public ::testing::Test {
 protected:
  ClassTest() {
    // Pick has one overload for each argument count, so the count settles it. Kind has three with
    // one argument and two with two, so the types must decide. GetChild takes its Probe by
    // reference and has to refuse nil, whereas the pointer overload of Kind accepts it. Fail
    // throws to show that a C++ exception reaches the script as an error.
    state.Class<Helper>("Helper")
        .StaticMethod(
            "Pick", [] { return std::string("none"); }, [](int) { return std::string("one"); },
            [](int, int) { return std::string("two"); })
        .StaticMethod(
            "Kind", [](int) { return std::string("int"); },
            [](const std::string&) { return std::string("string"); },
            [](Probe*) { return std::string("probe"); },
            [](double, bool) { return std::string("double,bool"); },
            [](const std::string&, int) { return std::string("string,int"); })
        .StaticMethod(
            "GetChild",
            [](Probe& parent, const std::string& name) { return parent.name() + "/" + name; })
        .StaticMethod("Fail", []() -> int { throw std::runtime_error("the disk is full"); })
        .StaticProperty(
            "volume", [this] { return volume; }, [this](int v) { volume = v; })
        .StaticProperty("version", [] { return std::string("1.2"); })
        .Constant("kLimit", 30)
        .StaticEvent(
            "onTick", [this](FunctionRef f) { handlers.push_back(f); },
            [this](FunctionRef f) {
              // Compares the Lua functions referred to, since the reference passed in for removal
              // need not be the object stored when the handler was added. Every stored entry for
              // that function goes.
              std::erase_if(handlers, [&](const FunctionRef& h) { return h.SameFunction(f); });
            });
    // The object itself may be taken by reference or by pointer, as the two forms of Label show,
    // and it does not count as an argument.
    state.Class<Probe>("Probe")
        .Method("Twice", &Probe::Twice)
        .Method(
            "Label", [](Probe& p) { return p.name(); },
            [](Probe* p, const std::string& prefix) { return prefix + p->name(); })
        .Property("name", &Probe::name, &Probe::set_name)
        .Property("shout", [](const Probe& p) { return p.name() + "!"; })
        .Field("value", &Probe::value)
        .StaticMethod("Count", [] { return 1; })
        .Constructor([](const std::string& name) { return std::make_shared<Probe>(name); });
    // The base link lets scripts reach name, Twice and Count through SpecialProbe without
    // registering them again.
    state.Class<SpecialProbe>("SpecialProbe")
        .Base<Probe>()
        .Method("Special", &SpecialProbe::Special);

    probe = std::make_shared<Probe>("root");
    special = std::make_shared<SpecialProbe>("leaf");
    // The globals are made from plain pointers; the shared pointers in the fixture keep the
    // objects alive during the test.
    Publish("probe", probe.get());
    Publish("special", special.get());
  }

  template <class T>
  void Publish(const char* name, T* object) {
    // Push leaves the value on top of the stack and lua_setglobal pops it, so the stack ends as it
    // began.
    Convert<T*>::Push(state.L(), object);
    lua_setglobal(state.L(), name);
  }

  // Wraps each expression in tostring, so numbers, booleans and nil can all be compared as text:
  // probe:Twice(4) must give "8".
  void ExpectAll(const std::vector<Expectation>& cases) {
    for (const Expectation& c : cases) {
      EXPECT_EQ(Eval<std::string>(state, std::string("tostring(") + c.code + ")"), c.result)
          << c.code;
    }
  }

  void ExpectFailures(const std::vector<Failure>& cases) {
    for (const Failure& c : cases) {
      const std::string message = ErrorOf(state, c.code);
      EXPECT_NE(message.find(c.message), std::string::npos) << c.code << " -> " << message;
    }
  }

  int volume = 5;
  std::vector<FunctionRef> handlers;
  // Declared after volume and handlers because its registered functions use both; members are
  // destroyed in reverse order, so the state goes first.
  State state;
  std::shared_ptr<Probe> probe;
  std::shared_ptr<SpecialProbe> special;
};

TEST_F(ClassTest, OverloadsAreChosenByCountThenByType) {
  // Types are matched strictly: '1' picks the string overload although Lua could turn it into a
  // number. A SpecialProbe fits the Probe overload through its base, and nil fits only the
  // pointer.
  ExpectAll({
      {"Helper.Pick()", "none"},
      {"Helper.Pick(1)", "one"},
      {"Helper.Pick(1, 2)", "two"},
      {"Helper.Kind(1)", "int"},
      {"Helper.Kind('1')", "string"},
      {"Helper.Kind(probe)", "probe"},
      {"Helper.Kind(special)", "probe"},
      {"Helper.Kind(nil)", "probe"},
      {"Helper.Kind(1.5, true)", "double,bool"},
      {"Helper.Kind('a', 2)", "string,int"},
      {"probe:Label()", "root"},
      {"probe:Label('my ')", "my root"},
  });
  // When no overload fits, the message lists the Lua types that were passed, with empty
  // parentheses for a call without arguments.
  ExpectFailures({
      {"Helper.Kind(1, 'x')", "no overload of 'Helper.Kind' takes (number, string)"},
      {"Helper.Kind({})", "no overload of 'Helper.Kind' takes (table)"},
      {"Helper.Kind()", "no overload of 'Helper.Kind' takes ()"},
      {"Helper.Pick(1, 2, 3)", "no overload of 'Helper.Pick' takes (number, number, number)"},
      // One overload of that count: its conversion names the argument.
      {"Helper.Pick('x')", "Helper.Pick: bad argument #1 (number expected, got string)"},
  });
}

TEST_F(ClassTest, BadArgumentsNameTheMemberAndPosition) {
  ExpectAll({{"Helper.GetChild(probe, 'x')", "root/x"}, {"probe:Twice(4)", "8"}});
  // Argument positions leave out the object, so a wrong value in probe:Twice('x') is number 1.
  // Calling with a dot, as in probe.Twice(4), puts 4 in the place of the object and is reported as
  // a bad self. A missing argument reads "no value", which keeps it apart from an explicit nil.
  ExpectFailures({
      {"Helper.GetChild(probe)",
       "Helper.GetChild: bad argument #2 (string expected, got no value)"},
      {"Helper.GetChild(probe, nil)",
       "Helper.GetChild: bad argument #2 (string expected, got nil)"},
      {"Helper.GetChild(nil, 'x')", "Helper.GetChild: bad argument #1 (Probe expected, got nil)"},
      {"probe:Twice('x')", "Probe.Twice: bad argument #1 (number expected, got string)"},
      {"probe.Twice(4)", "Probe.Twice: bad self (Probe expected, got number)"},
      // Userdata that is no object reference, sized like one or not.
      {"Probe.Twice(io.stdout, 4)", "Probe.Twice: bad self (Probe expected, got userdata)"},
      {"Probe.Twice(newproxy(true), 4)", "Probe.Twice: bad self (Probe expected, got userdata)"},
      {"Helper.Fail()", "Helper.Fail: the disk is full"},
      // Neither a missing argument that could be nil nor an extra one passes unnoticed.
      {"Helper.GetChild()", "Helper.GetChild: bad argument #1 (Probe expected, got no value)"},
      {"probe:Twice(4, 5)", "Probe.Twice: 1 argument expected, got 2"},
  });
}

TEST_F(ClassTest, PropertiesFieldsAndConstants) {
  state.DoString("probe.name = 'renamed' probe.value = 12 Helper.volume = 9", "test");
  EXPECT_EQ(probe->name(), "renamed");
  EXPECT_EQ(probe->value, 12);
  EXPECT_EQ(volume, 9);
  ExpectAll({
      {"probe.shout", "renamed!"},
      {"probe.value", "12"},
      {"Helper.volume", "9"},
      {"Helper.version", "1.2"},
      {"Helper.kLimit", "30"},
      {"special.name", "leaf"},  // a base class property through the derived class
      {"special:Twice(2)", "4"},
      {"special:Special()", "special leaf"},
      {"SpecialProbe.Count()", "1"},
      {"Probe.Twice(probe, 5)", "10"},  // methods through the class table
  });
  // Functions, constants and properties without a setter all refuse assignment, and a method
  // refuses it through the object as well as through the class table.
  ExpectFailures({
      {"probe.shout = 'x'", "Probe.shout is read-only"},
      {"Helper.version = '2'", "Helper.version is read-only"},
      {"Helper.kLimit = 1", "Helper.kLimit is read-only"},
      {"Helper.Pick = print", "Helper.Pick is read-only"},
      {"probe.Twice = print", "Probe.Twice is read-only"},
      {"Probe.Twice = print", "Probe.Twice is read-only"},
      {"probe.value = 'x'", "Probe.value: bad value (number expected, got string)"},
      {"Helper.volume = {}", "Helper.volume: bad value (number expected, got table)"},
  });
}

TEST_F(ClassTest, UnknownMembersReadAsNilAndCannotBeAssigned) {
  ExpectAll({{"Helper.Missing", "nil"}, {"probe.missing", "nil"}, {"SpecialProbe.Nope", "nil"}});
  // The message names the class of the object itself, so special.nope is reported for SpecialProbe
  // and not for its base.
  ExpectFailures({
      {"Helper.nope = 1", "Helper has no member 'nope'"},
      {"probe.nope = 1", "Probe has no member 'nope'"},
      {"special.nope = 1", "SpecialProbe has no member 'nope'"},
  });
}

TEST_F(ClassTest, StaticEventsAddAndRemoveHandlers) {
  // Adding to the event and assigning the result back is what reaches the registered add function;
  // assigning a bare function is refused further down.
  state.DoString(
      "ticks = 0\n"
      "function onTick() ticks = ticks + 1 end\n"
      "Helper.onTick = Helper.onTick + onTick",
      "test");
  ASSERT_EQ(handlers.size(), 1u);
  handlers.front().Call();
  EXPECT_EQ(Eval<int>(state, "ticks"), 1);

  // The same global function is named again, so SameFunction finds the stored entry.
  state.DoString("Helper.onTick = Helper.onTick - onTick", "test");
  EXPECT_TRUE(handlers.empty());
  ExpectFailures({
      {"Helper.onTick = onTick", "Helper.onTick can only be changed with"},
      {"Helper.onTick = Helper.onTick + 5", "Helper.onTick: function expected, got number"},
  });
}

TEST_F(ClassTest, ConstructorsGiveScriptOwnedObjects) {
  // Calling the class table and calling New lead to the same constructor.
  state.DoString("made = Probe('made') other = Probe.New('other')", "test");
  ExpectAll({{"made.name", "made"}, {"other:Label()", "other"}, {"tostring(made)", "Probe: made"}});
  lua_getglobal(state.L(), "made");
  auto made = Convert<std::shared_ptr<Probe>>::Get(state.L(), -1);
  // The stack slot must be emptied before collecting, since a value left there would keep the
  // object alive and hide whether the global does.
  lua_settop(state.L(), 0);
  std::weak_ptr<Probe> watch = made;
  // Giving up the C++ share leaves the script as the only owner, so the weak pointer now tells
  // whether Lua still holds the object.
  made.reset();
  state.FullGc();
  EXPECT_FALSE(watch.expired());  // the script still refers to it
  state.DoString("made = nil", "test");
  state.FullGc();
  EXPECT_TRUE(watch.expired());
}

TEST_F(ClassTest, NestedNamesBecomeMembersOfTheEnclosingTable) {
  // The nested name is registered before its enclosing class. Registering Network afterwards must
  // keep the table that already holds DConnectResult, or the first expression below would fail.
  // GameLuaAPI shows the usual order, with the outer class first.
  state.Class<Callback>("Network.DConnectResult").StaticMethod("Id", [] { return 7; });
  state.Class<Network>("Network").StaticMethod("Connect", [] { return 1; });
  state.Class<GameLuaAPI>("GameLuaAPI");
  state.Enum<eChannel>("GameLuaAPI.eChannel").Value("eChannel_TapTap", eChannel::eChannel_TapTap);
  ExpectAll({
      {"Network.DConnectResult.Id()", "7"},
      {"Network.Connect()", "1"},
      {"GameLuaAPI.eChannel.eChannel_TapTap:ToInt()", "3"},
  });
  ExpectFailures({{"Network.DConnectResult = 1", "Network.DConnectResult is read-only"}});
  EXPECT_TRUE(state.GetFunction("Network.DConnectResult.Id"));
}

TEST_F(ClassTest, RegistrationMistakesAreRefused) {
  EXPECT_THROW(state.Class<Network>("Helper"), std::logic_error);  // name taken by another type
  EXPECT_THROW(state.Class<Probe>("Probe2"), std::logic_error);    // type registered already
  EXPECT_THROW(state.Class<Helper>("Helper").Constant("kLimit", 1), std::logic_error);
  // A global holding a number cannot serve as an enclosing table, and it must not be replaced
  // silently.
  state.DoString("taken = 5", "test");
  EXPECT_THROW(state.Class<Network>("taken.Inner"), std::logic_error);
  // A refused registration must not leave values behind on the Lua stack.
  EXPECT_EQ(state.Top(), 0);
}

}  // namespace
}  // namespace qorvale::lua
