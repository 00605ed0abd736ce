// Walks every class and member the shell registers and calls each one wrongly: wrong
// argument types, nil, too few and too many arguments, a destroyed object. Every such call
// must raise a Lua error naming the member, never crash, and leave the stack balanced. New
// registrations are walked as they are added.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "boot/LuaManager.h"
#include "platform/lua/Internal.h"
#include "platform/lua/Reference.h"
#include "platform/lua/State.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using lua::detail::ClassInfo;
using lua::detail::MemberInfo;
using lua::detail::ScriptType;
using lua::detail::SignatureInfo;
using lua::detail::TypeInfo;

// Each check is its own bit, so one exemption can cover several: kWrongType | kNil is 2 | 4 = 6,
// and testing that against kCount gives 0, which leaves the argument count checked.
enum Check : unsigned {
  kCount = 1,      // too few or too many arguments
  kWrongType = 2,  // a table where the parameter takes something else
  kNil = 4,        // nil where the parameter takes no nil
};

// Members for which a wrong call legitimately succeeds.
struct Exemption {
  // Spelled "Class.Member", just as WalkCallable and WalkProperty build the full name;
  // ExemptChecks compares the two exactly.
  const char* member;
  unsigned checks;
  // Kept for the reader; the walk does not look at it.
  const char* reason;
};
// An exempt call is still made and must still leave the stack balanced; only the demand for an
// error is dropped. ExemptionsNameRegisteredMembers fails when an entry no longer matches a
// registered member, so renaming a member means renaming it here too.
constexpr Exemption kAcceptsAnything[] = {
    {"Helper.Log", kWrongType | kNil, "logs any value as tostring shows it"},
    {"Helper.LogWarning", kWrongType | kNil, "logs any value as tostring shows it"},
    {"Helper.LogError", kWrongType | kNil, "logs any value as tostring shows it"},
    {"Helper.LogFormat", kWrongType | kNil, "the values after the format are any values"},
    {"Helper.LogWarningFormat", kWrongType | kNil, "the values after the format are any values"},
    {"Helper.LogErrorFormat", kWrongType | kNil, "the values after the format are any values"},
    {"Network.LogFormat", kWrongType | kNil, "the values after the format are any values"},
    {"Helper.AddToModelPool", kNil, "a missing object is answered with false, not an error"},
    {"HotResManager.ReadModelAsync", kWrongType | kNil,
     "param is any script value, handed back to the callback"},
    {"HotResManager.ReadImageWWW", kWrongType | kNil,
     "param is any script value, handed back to the callback"},
    {"Helper.FillLuaComps", kWrongType | kNil,
     "the second argument is any table, and a missing one is answered with a warning"},
    {"HotResManager.abcodes_", kWrongType, "a table assigned back replaces the shell's copy"},
    {"HotResManager.url_", kWrongType, "a table assigned back replaces the shell's copy"},
};

// Classes of which the walk cannot make a live object; their instance members are still
// called on a destroyed one.
struct NoInstance {
  const char* type;
  const char* reason;
};
// The walk holds this list to account both ways: a class with instance members and no live object
// must be listed, and a listed class that turns out to have a live object fails until its entry is
// removed.
constexpr NoInstance kNoLiveInstance[] = {
    {"AssetBundle", "held bundles come only from a loaded bundle file"},
    {"ObjectTemplate", "templates come only from a loaded bundle"},
    {"Texture2D", "textures come only from a loaded bundle"},
    {"SpriteAtlas", "atlases come only from a loaded bundle"},
    {"AudioClip", "clips come only from a loaded bundle"},
    {"Font", "fonts come only from a loaded bundle"},
    {"WebTexture", "web textures come only from a finished download"},
    {"RuntimeAnimatorController", "controllers come only from a bundle or a template"},
    {"AnimationClip", "clips come only from a controller"},
    {"AnimatorStateInfo", "state infos come only from an animator's method"},
    {"AnimatorClipInfo", "clip infos come only from an animator's method"},
};

// A member that is not listed gets 0, which masks out every check and so leaves all of them
// enforced.
unsigned ExemptChecks(const std::string& member) {
  for (const auto& exemption : kAcceptsAnything) {
    if (member == exemption.member) return exemption.checks;
  }
  return 0;
}

bool ListedWithoutInstance(const std::string& type) {
  for (const auto& entry : kNoLiveInstance) {
    if (type == entry.type) return true;
  }
  return false;
}

// A stand-in object shown to scripts as any class, destroyed before use.
class DeadProbe final : public platform::Object {
 public:
  using Object::Object;
  const char* TypeName() const override { return "DeadProbe"; }
  // Lets the test mark the probe destroyed from outside, at the moment it chooses.
  void Kill() { MarkDestroyed(); }
};

class RegistryWalkTest : public testing::ScriptFixture {
 protected:
  // The handler turns each imbalance the state reports into a test failure. The two global tables
  // must exist before FindInstances and MakeDeadObjects store objects in them, and they keep those
  // objects reachable from Lua while the generated calls run.
  void SetUp() override {
    LuaManager::Instance().Create();
    state_ = LuaManager::Instance().LuaState_();
    state_->SetStackFailureHandler(
        [this](const std::string& report) { ADD_FAILURE() << "stack imbalance: " << report; });
    Lua("__walk, __dead = {}, {}");
  }

  lua::detail::Registry& registry() { return state_->registry(); }

  void Lua(const std::string& code) { state_->DoString(code, "=walk"); }

  // The error a chunk raised, or none when it ran.
  std::optional<std::string> ErrorOf(const std::string& code) {
    // The height is compared on both paths, after a clean run and after a caught error, so a
    // binding that leaves values behind when it raises is noticed as well.
    const int top = state_->Top();
    std::optional<std::string> error;
    try {
      Lua(code);
    } catch (const lua::LuaError& failure) {
      error = failure.message();
    }
    EXPECT_EQ(state_->Top(), top) << code;
    return error;
  }

  // Expects `code` to fail naming `member`, unless the check is exempt for it.
  void ExpectFails(const std::string& member, unsigned check, const std::string& code) {
    ++calls_;
    const auto error = ErrorOf(code);
    // Looked up only after the code has run, so that an exempt member still gets its call and its
    // stack check.
    if (ExemptChecks(member) & check) return;
    if (!error) {
      ADD_FAILURE() << code << ": no error";
    } else {
      // The message must hold the full "Class.Member" name, so an error raised for the right
      // reason but without the name fails too.
      EXPECT_NE(error->find(member), std::string::npos) << code << ": " << *error;
    }
  }

  // Takes no account of exemptions: a destroyed object must be refused by every member this is
  // called for. The ASSERT leaves this helper when there was no error, which keeps the next line
  // from reading an empty optional; the walk itself goes on.
  void ExpectDestroyed(const std::string& code) {
    ++calls_;
    const auto error = ErrorOf(code);
    ASSERT_TRUE(error.has_value()) << code << ": no error";
    EXPECT_NE(error->find("destroyed"), std::string::npos) << code << ": " << *error;
  }

  // A trailing '?' is cut off, so that "Vector3?" and "Vector3" find the same sample and the same
  // entry in live_.
  std::string TypeName(const ScriptType& type) {
    std::string name = lua::ScriptTypeName(registry(), type);
    if (!name.empty() && name.back() == '?') name.pop_back();
    return name;
  }

  // A value the parameter accepts, as a Lua expression.
  std::string Sample(const ScriptType& type) {
    static const std::map<std::string, std::string> kPlain = {
        {"boolean", "true"},
        {"integer", "0"},
        {"number", "0.5"},
        {"string", "'walk'"},
        {"bytes", "'walk'"},
        {"function", "function() end"},
        {"Vector3", "{x = 0, y = 0, z = 0}"},
        {"Quaternion", "{x = 0, y = 0, z = 0, w = 1}"},
        {"Color", "{r = 0, g = 0, b = 0, a = 1}"},
        {"Rect", "{x = 0, y = 0, width = 1, height = 1}"},
        {"table", "{}"}};
    // The order matters: plain names come first, then enums, which are sampled by the number 0,
    // then classes that already have a live object.
    const std::string name = TypeName(type);
    if (auto found = kPlain.find(name); found != kPlain.end()) return found->second;
    if (type.kind == ScriptType::Kind::kEnum) return "0";
    if (live_.count(name) > 0) return Instance(name);
    // Reached by a class with no live object so far. A constructor given this nil may fail, but
    // FindInstances tries it again in its next round, when an object may have turned up.
    return "nil";
  }

  // A value the parameter does not accept.
  std::string Wrong(const ScriptType& type) { return TypeName(type) == "table" ? "true" : "{}"; }

  static std::string Instance(const std::string& type) { return "__walk['" + type + "']"; }
  static std::string Dead(const std::string& type) { return "__dead['" + type + "']"; }

  // Joins Lua expressions with commas: {"0", "'walk'"} gives "0, 'walk'", and no values give an
  // empty list, so the call becomes "f()".
  std::string Arguments(const std::vector<std::string>& values) {
    std::string list;
    for (const auto& value : values) list += (list.empty() ? "" : ", ") + value;
    return list;
  }

  std::vector<std::string> Samples(const SignatureInfo& signature) {
    std::vector<std::string> values;
    for (const auto& param : signature.params) values.push_back(Sample(param));
    return values;
  }

  // Keeps the object on top of the stack as the live instance of its class and its bases.
  void Adopt() {
    // Going up the base classes lets one object serve for all of them, so an abstract base gets a
    // live instance through any class derived from it. A value for which no class is found ends
    // the loop at once.
    const ClassInfo* info = lua::detail::ClassOfBox(state_->L(), -1);
    for (; info != nullptr; info = info->base) {
      // The first object found for a class keeps its place. This goes on rather than stopping,
      // since a base further up may still be without an object.
      if (!live_.insert(info->name).second) continue;
      lua_getglobal(state_->L(), "__walk");
      // The object now lies just below the table, hence -2. lua_setfield takes the copy and
      // lua_pop the table, so the object is on top again for the next base.
      lua_pushvalue(state_->L(), -2);
      lua_setfield(state_->L(), -2, info->name.c_str());
      lua_pop(state_->L(), 1);
    }
  }

  // Runs `expression` guarded and adopts an object it gives.
  void TryAdopt(const std::string& expression) {
    lua_State* L = state_->L();
    const int top = lua_gettop(L);
    try {
      // The inner pcall turns a refused expression into nil, as most guesses made here may well
      // fail. The value goes through a global because DoString hands nothing back here.
      Lua("local ok, value = pcall(function() return " + expression +
          " end) __found = ok and value or nil");
    } catch (const lua::LuaError&) {
      // Reached by errors the pcall cannot hold, such as a chunk that does not compile. Returning
      // here also keeps a __found left by an earlier call from being adopted.
      lua_settop(L, top);
      return;
    }
    lua_getglobal(L, "__found");
    Adopt();
    lua_settop(L, top);
  }

  // Live objects: what constructors make from sample arguments, the components an object
  // can add, and what class-typed properties give, until nothing new turns up.
  void FindInstances() {
    // Repeats until a whole round adds nothing. An object found late can be the argument another
    // constructor was waiting for, or the owner of a property to read. SIZE_MAX forces the first
    // round, and the loop ends because live_ only grows and has at most one entry per class.
    for (std::size_t before = SIZE_MAX; before != live_.size();) {
      before = live_.size();
      for (const ClassInfo* klass : Classes()) {
        // Components that templates may name are added to an object of their own.
        TryAdopt("SceneObject.New('walk'):AddComponent('" + klass->name + "')");
        for (const auto& member : klass->members) {
          if (member.kind == MemberInfo::Kind::kConstructor) {
            for (const auto& overload : member.overloads->overloads()) {
              TryAdopt(klass->name + ".New(" + Arguments(Samples(overload->Describe())) + ")");
            }
          } else if (member.kind == MemberInfo::Kind::kProperty &&
                     member.property->type().kind == ScriptType::Kind::kClass) {
            // A static property can be read from the class itself; an instance property has to
            // wait for a live owner, which a later round may supply.
            if (!member.instance) {
              TryAdopt(klass->name + "." + member.name);
            } else if (live_.count(klass->name) > 0) {
              TryAdopt(Instance(klass->name) + "." + member.name);
            }
          }
        }
      }
    }
  }

  // A destroyed object shown as each class that has instances.
  void MakeDeadObjects() {
    lua_State* L = state_->L();
    for (const ClassInfo* klass : Classes()) {
      if (klass->is_instance == nullptr) continue;
      auto probe = std::make_shared<DeadProbe>("dead " + klass->name);
      lua_getglobal(L, "__dead");
      // Pushed under the type id of klass although it is a DeadProbe, so scripts see an object of
      // that class without the test having to build a real one.
      lua::detail::PushObject(L, probe.get(), klass->type_id, true);
      lua_setfield(L, -2, klass->name.c_str());
      lua_pop(L, 1);
      // Comes last: the box is made from a live object, which is then destroyed while Lua still
      // holds the box. That is the state a script meets when it keeps an object too long.
      probe->Kill();
    }
  }

  // The pointers are borrowed from the registry's own entries, so the result must not outlive the
  // state.
  std::vector<const ClassInfo*> Classes() {
    std::vector<const ClassInfo*> classes;
    for (const auto& type : registry().types()) {
      if (type->kind == TypeInfo::Kind::kClass) {
        classes.push_back(static_cast<const ClassInfo*>(type.get()));
      }
    }
    return classes;
  }

  void WalkCallable(const ClassInfo& klass, const MemberInfo& member);
  void WalkProperty(const ClassInfo& klass, const MemberInfo& member);

  lua::State* state_ = nullptr;
  // Names of the classes that have an entry in __walk. Adopt fills both together, so a name found
  // here means Instance(name) gives an object.
  std::set<std::string> live_;
  int calls_ = 0;
};

// Works in three steps: argument counts no overload takes, then one bad argument at a time in an
// otherwise fitting call, and last, for methods, a fitting call on a destroyed object.
void RegistryWalkTest::WalkCallable(const ClassInfo& klass, const MemberInfo& member) {
  const std::string full = klass.name + "." + member.name;
  const bool method = member.instance;
  // The call with the object of a method in front.
  const auto call = [&](std::vector<std::string> values, const std::string& self) {
    // The member is called with a dot, as "Class.Method(self, ...)", so the object is passed by
    // hand. It is not part of the signature's parameters and does not count towards the arity.
    if (method) values.insert(values.begin(), self);
    return full + "(" + Arguments(values) + ")";
  };
  // Without a live object the calls still go through the checks before the object's.
  const std::string self = !method                       ? ""
                           : live_.count(klass.name) > 0 ? Instance(klass.name)
                                                         : Dead(klass.name);
  // Overloads are grouped by their full parameter count because a wrong value has to be wrong for
  // every overload of the same length, or another one would rightly accept the call.
  std::map<std::size_t, std::vector<SignatureInfo>> by_arity;
  std::set<std::size_t> accepted;  // argument counts some overload takes
  for (const auto& overload : member.overloads->overloads()) {
    const SignatureInfo signature = overload->Describe();
    by_arity[signature.params.size()].push_back(signature);
    std::size_t required = signature.params.size();
    while (required > 0 && signature.params[required - 1].omittable) --required;
    // With three parameters of which the last is omittable, required drops to 2, and the counts 2
    // and 3 are both accepted.
    for (std::size_t count = required; count <= signature.params.size(); ++count) {
      accepted.insert(count);
    }
  }
  const SignatureInfo first = by_arity.begin()->second.front();
  // Goes one past the longest overload, so that too many arguments are tried as well. If 2 and 3
  // are accepted, the calls made have 0, 1 and 4 arguments.
  for (std::size_t count = 0; count <= by_arity.rbegin()->first + 1; ++count) {
    if (accepted.count(count) > 0) continue;
    std::vector<std::string> values(count, "0");
    ExpectFails(full, kCount, call(values, self));
  }
  for (const auto& [arity, signatures] : by_arity) {
    for (std::size_t i = 0; i < arity; ++i) {
      bool takes_table = false;
      bool takes_nil = false;
      for (const auto& signature : signatures) {
        const std::string name = TypeName(signature.params[i]);
        takes_table = takes_table || name == "table";
        takes_nil = takes_nil || signature.params[i].nilable || name == "nil";
      }
      // Every other argument stays a fitting sample, so the bad value at position i is the one
      // under test. A table is the usual bad value; where some overload takes a table there, true
      // is used instead.
      auto values = Samples(signatures.front());
      values[i] = takes_table ? "true" : "{}";
      ExpectFails(full, kWrongType, call(values, self));
      if (!takes_nil) {
        values[i] = "nil";
        ExpectFails(full, kNil, call(values, self));
      }
    }
  }
  // The arguments are samples from a shortest overload, so that the destroyed object is what the
  // call is refused for.
  if (method) ExpectDestroyed(call(Samples(first), Dead(klass.name)));
}

void RegistryWalkTest::WalkProperty(const ClassInfo& klass, const MemberInfo& member) {
  const std::string full = klass.name + "." + member.name;
  const ScriptType type = member.property->type();
  if (member.instance) {
    // Lua does not allow a bare expression as a statement, so the read is written as an assignment
    // to a local.
    ExpectDestroyed("local _ = " + Dead(klass.name) + "." + member.name);
    if (member.property->writable()) {
      ExpectDestroyed(Dead(klass.name) + "." + member.name + " = " + Sample(type));
    }
    // The destroyed-object checks above need no live owner, but the assignments below do.
    if (live_.count(klass.name) == 0) return;
  }
  const std::string target =
      (member.instance ? Instance(klass.name) : klass.name) + "." + member.name;
  // Not limited to writable properties: a read-only one must refuse the assignment too, with an
  // error that names it.
  ExpectFails(full, kWrongType, target + " = " + Wrong(type));
  if (!type.nilable && TypeName(type) != "nil" && member.kind != MemberInfo::Kind::kEvent) {
    ExpectFails(full, kNil, target + " = nil");
  }
}

// Live and dead objects are both made before the walk, as every call it builds refers to one of
// the two tables. SCOPED_TRACE adds the member's name to failures raised deep inside the helpers.
TEST_F(RegistryWalkTest, EveryMemberRejectsWrongCalls) {
  FindInstances();
  MakeDeadObjects();
  for (const ClassInfo* klass : Classes()) {
    bool has_instance_members = false;
    for (const auto& member : klass->members) {
      SCOPED_TRACE(klass->name + "." + member.name);
      has_instance_members = has_instance_members || member.instance;
      if (member.overloads != nullptr) {
        WalkCallable(*klass, member);
      } else if (member.property != nullptr) {
        WalkProperty(*klass, member);
      }
    }
    // A class with static members alone needs no live object, so it need not be listed.
    if (has_instance_members && live_.count(klass->name) == 0) {
      EXPECT_TRUE(ListedWithoutInstance(klass->name))
          << "the walk finds no live " << klass->name
          << ": give it a constructor or property that reaches one, or list it in "
             "kNoLiveInstance with the reason";
    } else if (live_.count(klass->name) > 0) {
      EXPECT_FALSE(ListedWithoutInstance(klass->name))
          << klass->name << " is reachable now; take it off kNoLiveInstance";
    }
  }
  // An empty registry would otherwise let the whole walk pass without a single call.
  EXPECT_GT(calls_, 0);
}

// Guards against stale exemptions: an entry for a renamed or removed member would sit unused,
// while the member under its new name lost its exemption.
TEST_F(RegistryWalkTest, ExemptionsNameRegisteredMembers) {
  std::set<std::string> members;
  for (const ClassInfo* klass : Classes()) {
    for (const auto& member : klass->members) members.insert(klass->name + "." + member.name);
  }
  for (const auto& exemption : kAcceptsAnything) {
    EXPECT_EQ(members.count(exemption.member), 1U) << exemption.member << " is not registered";
  }
}

}  // namespace
}  // namespace qorvale
