/*
 * Checks how C++ engine objects behave once a script holds them: which class they show, whether
 * they stay the same value, and what happens after they are gone. The fixture registers a chain of
 * three classes and one unrelated class, and Publish puts an object into a global for the script
 * to use. Ownership stays with shared_ptrs on the C++ side. When an object is killed or freed its
 * Lua value remains, but using it must give an error and not reach the dead object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/State.h"

namespace qorvale::lua {
namespace {

using testing::ErrorOf;
using testing::Eval;
using testing::Other;
using testing::Probe;
using testing::SpecialProbe;

// A Probe subclass that no script class is registered for.
class PlainProbe : public Probe {
 public:
  using Probe::Probe;
  // No class is registered under this name, so the lookup by name fails and the type given to the
  // push decides.
  const char* TypeName() const override { return "PlainProbe"; }
};

// A class that names itself after a registered class it is not.
class Impostor : public platform::Object {
 public:
  using Object::Object;
  // The name matches a registered class, but the type derives from Object alone. Going by the name
  // would let a script call Special on an object that has no such method.
  const char* TypeName() const override { return "SpecialProbe"; }
};

class ObjectTest : public ::testing::Test {
 protected:
  ObjectTest() {
    // The name property is registered on Object alone and reaches the other probes through their
    // Base links.
    state.Class<platform::Object>("Object").Property("name", &platform::Object::name);
    state.Class<Probe>("Probe")
        .Base<platform::Object>()
        .Method("Twice", &Probe::Twice)
        .Field("value", &Probe::value)
        .StaticMethod("Same", [](Probe* a, Probe* b) { return a == b; })
        .StaticMethod("Drop", [this](Probe& p) {
          // The weak_ptr shows whether anything else owns the object after the test's owner has
          // let go. It is asked first, so p is read only when the object still exists.
          std::weak_ptr<Probe> watch = held;
          held.reset();  // the engine frees the object while the call runs
          return !watch.expired() && p.name() == "held";
        });
    state.Class<SpecialProbe>("SpecialProbe")
        .Base<Probe>()
        .Method("Special", &SpecialProbe::Special);
    state.Class<Other>("Other");
  }

  template <class T>
  void Publish(const char* name, T* object) {
    // T is the static type of the push and picks the fallback class, so tests name it explicitly
    // to push an object through a base.
    Convert<T*>::Push(state.L(), object);
    lua_setglobal(state.L(), name);
  }

  State state;
  std::shared_ptr<Probe> held;
};

TEST_F(ObjectTest, TheSameObjectIsTheSameValue) {
  auto probe = std::make_shared<Probe>("p");
  Publish("a", probe.get());
  Publish("b", probe.get());
  auto other = std::make_shared<Probe>("q");
  Publish("c", other.get());
  // rawequal skips any __eq metamethod, and a table key is compared the same way. Both hold only
  // if the second push gave the value of the first, not a new wrapper for the same pointer.
  EXPECT_TRUE(Eval<bool>(state, "a == b and rawequal(a, b)"));
  EXPECT_TRUE(Eval<bool>(state, "({[a] = true})[b]"));
  EXPECT_FALSE(Eval<bool>(state, "a == c"));
  EXPECT_TRUE(Eval<bool>(state, "Probe.Same(a, b)"));
}

TEST_F(ObjectTest, ObjectsTakeTheirMostDerivedRegisteredClass) {
  auto special = std::make_shared<SpecialProbe>("s");
  auto plain = std::make_shared<PlainProbe>("p");
  auto impostor = std::make_shared<Impostor>("i");
  Publish<Probe>("special", special.get());  // pushed through its base type
  Publish<Probe>("plain", plain.get());
  Publish<platform::Object>("impostor", impostor.get());
  // plain answers Twice(3) with 6 because it falls back to Probe, but it has no Special. impostor
  // falls back to Object, so of the members used here it offers just name.
  const struct {
    const char* expression;
    const char* result;
  } cases[] = {
      {"special:Special()", "special s"},
      {"tostring(special)", "SpecialProbe: s"},
      {"special.name", "s"},
      {"tostring(plain:Twice(3))", "6"},  // falls back to the static type's class
      {"tostring(plain.Special)", "nil"},
      {"tostring(impostor.Special)", "nil"},  // its TypeName is not taken on trust
      {"impostor.name", "i"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval<std::string>(state, c.expression), c.result) << c.expression;
  }
  // The object was pushed as a Probe, yet it converts back to the derived pointer because its real
  // type is checked.
  EXPECT_EQ(Eval<SpecialProbe*>(state, "special"), special.get());
}

TEST_F(ObjectTest, DestroyedObjectsGiveScriptErrors) {
  auto killed = std::make_shared<Probe>("killed");
  auto freed = std::make_shared<SpecialProbe>("freed");
  Publish("killed", killed.get());
  Publish("freed", freed.get());
  // Two ways to die: Kill marks the object as destroyed while its memory is still there, and reset
  // frees it. Scripts must see the same kind of error for both.
  killed->Kill();
  freed.reset();
  // The first part of a message names the class that declares the member, the last part the class
  // of the object. For freed.name these are Object and SpecialProbe, so the class name has to be
  // known without asking the freed object.
  const struct {
    const char* code;
    const char* message;
  } cases[] = {
      {"killed:Twice(1)", "Probe.Twice: attempt to use a destroyed Probe"},
      {"return killed.value", "Probe.value: attempt to use a destroyed Probe"},
      {"killed.value = 1", "Probe.value: attempt to use a destroyed Probe"},
      {"freed:Special()", "SpecialProbe.Special: attempt to use a destroyed SpecialProbe"},
      {"return freed.name", "Object.name: attempt to use a destroyed SpecialProbe"},
      {"Probe.Same(freed, nil)",
       "Probe.Same: bad argument #1 (attempt to use a destroyed SpecialProbe)"},
  };
  for (const auto& c : cases) {
    const std::string message = ErrorOf(state, c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.code << " -> " << message;
  }
  // tostring is the exception and does not raise, so a script can still print a dead object in a
  // log line.
  EXPECT_EQ(Eval<std::string>(state, "tostring(freed)"), "SpecialProbe: destroyed");
  lua_getglobal(state.L(), "killed");
  EXPECT_THROW(Convert<Probe*>::Get(state.L(), -1), TypeError);
  // Get leaves the value it reads on the stack, so the global pushed above is cleared here.
  lua_settop(state.L(), 0);
}

TEST_F(ObjectTest, UnrelatedClassesAreTypeErrors) {
  auto other = std::make_shared<Other>("o");
  Publish("other", other.get());
  const std::string message = ErrorOf(state, "Probe.Same(other, nil)");
  EXPECT_NE(message.find("Probe.Same: bad argument #1 (Probe expected, got Other)"),
            std::string::npos)
      << message;
  // With a dot the object is passed as an ordinary first argument, but Twice takes it as its self,
  // so the message says "bad self" and gives no argument number.
  EXPECT_NE(ErrorOf(state, "Probe.Twice(other, 1)").find("bad self (Probe expected, got Other)"),
            std::string::npos);
}

TEST_F(ObjectTest, ArgumentsStayAliveForTheCall) {
  held = std::make_shared<Probe>("held");
  Publish("held", held.get());
  // The test's owner is reset in the middle of the call, so the result is true only if the call
  // holds the object itself.
  EXPECT_TRUE(Eval<bool>(state, "Probe.Drop(held)"));
  // That hold ends with the first call. Nothing else owned the object, so the same global now
  // refers to a destroyed one.
  EXPECT_NE(ErrorOf(state, "Probe.Drop(held)").find("attempt to use a destroyed Probe"),
            std::string::npos);
}

TEST_F(ObjectTest, ObjectsNotOwnedBySharedPointersAreRefused) {
  Probe local("local");
  // An object on the C++ stack has no shared_ptr whose end could be noticed, so a script could
  // keep it past its scope. The push is refused and leaves nothing on the stack.
  EXPECT_THROW(Convert<Probe*>::Push(state.L(), &local), TypeError);
  EXPECT_EQ(state.Top(), 0);
}

}  // namespace
}  // namespace qorvale::lua
