/*
 * Builds and serves the Lua tables through which scripts reach registered classes and
 * enumerations. Class and Enum create a type's tables and publish an empty table under its dotted
 * name; the Add methods then fill the tables behind it and the member list. At run time the
 * metamethods find a function, which Lua calls, or a property pointer, whose Get or Set they run.
 * Closures and tables hold raw pointers to records owned by the registry, so those records must
 * keep their addresses. A base class has to be registered before SetBase names it.
 */
#include "platform/lua/Registry.h"

#include <stdexcept>
#include <string>

#include "platform/lua/Internal.h"
#include "platform/lua/Reference.h"
#include "platform/lua/State.h"

namespace qorvale::lua::detail {

// Only the address counts: metatables made here store their TypeInfo under it, and TypeOf reads it
// back.
const char kTypeKey = 0;

// Metamethod closures and EventProperty both point at this record, so it must not move once they
// exist. object_ref keeps the one userdata that scripts see as the event.
struct EventBinding {
  std::string name;
  Registry::EventHandler add;
  Registry::EventHandler remove;
  int object_ref = LUA_NOREF;
};

namespace {

int NewTable(lua_State* L) {
  lua_newtable(L);
  return luaL_ref(L, LUA_REGISTRYINDEX);
}

void PushRef(lua_State* L, int ref) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
}

void* Upvalue(lua_State* L, int n) {
  return lua_touserdata(L, lua_upvalueindex(n));
}

// Only a real string goes to lua_tostring, because that call would turn a number on the stack into
// a string in place.
std::string KeyText(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) return lua_tostring(L, index);
  return "(" + DescribeValue(L, index) + ")";
}

[[noreturn]] void ThrowNoMember(const TypeInfo& info, lua_State* L, int key) {
  throw std::runtime_error(info.name + " has no member '" + KeyText(L, key) + "'");
}

// Raw lookup of `key` (at index `key`) in the registry table `ref`; leaves the value.
void RawGetIn(lua_State* L, int ref, int key) {
  PushRef(L, ref);
  lua_pushvalue(L, key);
  lua_rawget(L, -2);
  lua_remove(L, -2);
}

const Property* PropertyAt(lua_State* L, int index) {
  return static_cast<const Property*>(lua_touserdata(L, index));
}

// Instance members. Upvalues: 1 the members table (chained to the base class's),
// 2 ClassInfo.
int InstanceIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  // A plain, not raw, lookup follows the chain to base classes. Methods come back as functions and
  // unknown names as nil, so reading a missing member gives nil while writing one throws.
  lua_gettable(L, lua_upvalueindex(1));
  if (lua_type(L, -1) != LUA_TLIGHTUSERDATA) return 1;
  const Property* property = PropertyAt(L, -1);
  lua_pop(L, 1);
  return Entry(L, property->name().c_str(), [&] {
    property->Get(L);
    return 1;
  });
}

int InstanceNewIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  lua_gettable(L, lua_upvalueindex(1));
  // The type is kept past the pop because it picks the error below: nil means no such member,
  // anything else that is not a property is a read-only method.
  const int found = lua_type(L, -1);
  const Property* property = found == LUA_TLIGHTUSERDATA ? PropertyAt(L, -1) : nullptr;
  lua_pop(L, 1);
  if (property != nullptr) {
    return Entry(L, property->name().c_str(), [&] {
      property->Set(L, 3);
      return 0;
    });
  }
  const auto* info = static_cast<const ClassInfo*>(Upvalue(L, 2));
  return Entry(L, info->name.c_str(), [&] {
    if (found != LUA_TNIL) ThrowReadOnly(Registry::MemberName(*info, KeyText(L, 2)));
    ThrowNoMember(*info, L, 2);
    // Not reached, since ThrowNoMember does not return; it gives the lambda its int result.
    return 0;
  });
}

// Static members missing from the statics table itself: static properties, then
// the base class. Upvalue 1: TypeInfo. Called with (statics, key).
int StaticIndex(lua_State* L) {
  const auto* info = static_cast<const TypeInfo*>(Upvalue(L, 1));
  // Property pointers live apart from the statics table, because a raw hit there would hand the
  // script the pointer instead of the property's value.
  RawGetIn(L, info->static_props_ref, 2);
  if (lua_type(L, -1) == LUA_TLIGHTUSERDATA) {
    const Property* property = PropertyAt(L, -1);
    lua_pop(L, 1);
    return Entry(L, property->name().c_str(), [&] {
      property->Get(L);
      return 1;
    });
  }
  lua_pop(L, 1);
  const auto* class_info =
      info->kind == TypeInfo::Kind::kClass ? static_cast<const ClassInfo*>(info) : nullptr;
  // Methods can also be called as Name.Method(obj, ...).
  if (class_info != nullptr && class_info->methods_ref != LUA_NOREF) {
    PushRef(L, class_info->methods_ref);
    lua_pushvalue(L, 2);
    // This follows the methods chain, so an inherited method is found before a static member of
    // the base class with the same name.
    lua_gettable(L, -2);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 2);
  }
  if (class_info == nullptr || class_info->base == nullptr) {
    lua_pushnil(L);
    return 1;
  }
  // The base's statics table has StaticIndex as its own __index, so this lookup climbs one class
  // at a time until a class without a base gives nil.
  PushRef(L, class_info->base->statics_ref);
  lua_pushvalue(L, 2);
  lua_gettable(L, -2);
  return 1;
}

// Assignment to a class or enumeration table. Upvalue 1: TypeInfo.
int StaticNewIndex(lua_State* L) {
  const TypeInfo& info = *static_cast<const TypeInfo*>(Upvalue(L, 1));
  const Property* property = nullptr;
  bool constant = false;
  // Walks from the assigned type towards its bases and stops at the first that knows the name. If
  // a derived class has a constant Max and its base a static property Max, the assignment fails as
  // read-only and the base's setter is not run.
  for (const TypeInfo* type = &info; type != nullptr && property == nullptr && !constant;) {
    RawGetIn(L, type->static_props_ref, 2);
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA) property = PropertyAt(L, -1);
    lua_pop(L, 1);
    // Static members and, reachable as Name.Method too, the methods are read-only.
    const auto* klass =
        type->kind == TypeInfo::Kind::kClass ? static_cast<const ClassInfo*>(type) : nullptr;
    // The lookups are raw so that each step sees one type only; a plain one would run StaticIndex
    // and could call a getter. Once constant is true the second table is skipped, or its nil would
    // reset the flag.
    for (int ref : {type->statics_ref, klass != nullptr ? klass->methods_ref : LUA_NOREF}) {
      if (ref == LUA_NOREF || constant) continue;
      RawGetIn(L, ref, 2);
      constant = !lua_isnil(L, -1);
      lua_pop(L, 1);
    }
    type = klass != nullptr ? klass->base : nullptr;
  }
  // The upvalue is set at registration and never null.
  const char* member = property != nullptr
                           ? property->name().c_str()
                           : info.name.c_str();  // NOLINT(clang-analyzer-core.CallAndMessage)
  return Entry(L, member, [&] {
    if (property != nullptr) {
      property->Set(L, 3);
    } else if (constant) {
      ThrowReadOnly(Registry::MemberName(info, KeyText(L, 2)));
    } else {
      ThrowNoMember(info, L, 2);
    }
    return 0;
  });
}

// Event objects: ev + fn adds, ev - fn removes; both give the event back.
int EventChange(lua_State* L, bool add) {
  const auto* event = static_cast<const EventBinding*>(Upvalue(L, 1));
  // Lua calls the metamethod for either operand order, so fn + ev works like ev + fn. If neither
  // side is a function, index 2 is converted.
  const int function = lua_type(L, 1) == LUA_TFUNCTION ? 1 : 2;
  return Entry(L, event->name.c_str(), [&] {
    FunctionRef handler = Convert<FunctionRef>::Get(L, function);
    if (handler.IsNone()) detail::ThrowExpected(L, function, "function");
    (add ? event->add : event->remove)(handler);
    // This must be the same userdata that the property yields, as EventProperty::Set compares by
    // identity.
    PushRef(L, event->object_ref);
    return 1;
  });
}
int EventAdd(lua_State* L) {
  return EventChange(L, true);
}
int EventSub(lua_State* L) {
  return EventChange(L, false);
}
int EventToString(lua_State* L) {
  const auto* event = static_cast<const EventBinding*>(Upvalue(L, 1));
  lua_pushfstring(L, "event %s", event->name.c_str());
  return 1;
}

// Reading gives the shared event object. Writing never replaces it: Set either accepts that same
// object or throws.
class EventProperty final : public Property {
 public:
  explicit EventProperty(const EventBinding& event) : Property(event.name), event_(event) {}
  bool writable() const override { return true; }
  ScriptType type() const override { return Plain("event"); }
  void Get(lua_State* L) const override { PushRef(L, event_.object_ref); }
  // Assigning the event object back (the second half of ev = ev + fn) is accepted.
  void Set(lua_State* L, int value) const override {
    PushRef(L, event_.object_ref);
    const bool same = lua_rawequal(L, -1, value) != 0;
    lua_pop(L, 1);
    if (!same) {
      throw std::runtime_error(name() + " can only be changed with " + name() + " + f or " +
                               name() + " - f");
    }
  }

 private:
  const EventBinding& event_;
};

// Accepts integers that have no registered name as well. In an enumeration without 99,
// IntToEnum(99) gives a value whose tostring is "99".
int IntToEnum(lua_State* L) {
  const auto* info = static_cast<const EnumInfo*>(Upvalue(L, 1));
  return Entry(L, info->int_to_enum.c_str(), [&] {
    auto value = MakeArg<std::int64_t>(L, 1, 1, lua_gettop(L));
    PushEnumBox(L, *info, value.Pass());
    return 1;
  });
}

void SetField(lua_State* L, int table, const char* name, lua_CFunction function, void* upvalue) {
  // Must come before the pushes: with -1 passed in, the closure would otherwise be taken for the
  // table.
  table = AbsIndex(L, table);
  lua_pushlightuserdata(L, upvalue);
  lua_pushcclosure(L, function, 1);
  lua_setfield(L, table, name);
}

// Makes lookups that miss in `ref` continue in `base_ref`. The base table is linked, not copied,
// so members added to the base later are found too. The metatable is new, replacing one set
// before.
void ChainTo(lua_State* L, int ref, int base_ref) {
  PushRef(L, ref);
  lua_newtable(L);
  PushRef(L, base_ref);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_pop(L, 1);
}

// "Engine.Camera.fov" gives "fov"; a name without a dot comes back whole.
std::string_view LastSegment(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace

void ThrowReadOnly(const std::string& member) {
  throw std::runtime_error(member + " is read-only");
}

void ThrowTooManyArguments(int arity, int count) {
  throw std::runtime_error(std::to_string(arity) + (arity == 1 ? " argument" : " arguments") +
                           " expected, got " + std::to_string(count));
}

// Position 0 stands for a value that is not a numbered argument, so the message leaves the number
// out.
void ThrowBadArgument(int position, const TypeError& error) {
  if (position == 0) throw TypeError(std::string("bad value (") + error.what() + ")");
  throw TypeError("bad argument #" + std::to_string(position) + " (" + error.what() + ")");
}

void ThrowMissing(lua_State* L, int index, const ScriptType& type) {
  // Works on a copy with nilable off, so that the message asks for "Transform" and not
  // "Transform?".
  ScriptType required = type;
  required.nilable = false;
  ThrowExpected(L, index, ScriptTypeName(RegistryOf(L), required));
}

void ThrowBadSelf(const TypeError& error) {
  throw TypeError(std::string("bad self (") + error.what() + ")");
}

// Gives null for values without a metatable and for metatables from elsewhere, where the key
// yields nil. The stack is left as it was.
const TypeInfo* TypeOf(lua_State* L, int index) {
  if (!lua_getmetatable(L, index)) return nullptr;
  lua_pushlightuserdata(L, const_cast<char*>(&kTypeKey));
  lua_rawget(L, -2);
  const auto* info = static_cast<const TypeInfo*>(lua_touserdata(L, -1));
  lua_pop(L, 2);
  return info;
}

Registry& RegistryOf(lua_State* L) {
  State* state = State::From(L);
  if (state == nullptr) throw std::logic_error("the Lua state was not made by lua::State");
  return state->registry();
}

// Leaves one string on the stack, made of the script position, the member name if there is one,
// and the message. luaL_where pushes an empty string when it knows no position, so the counts
// given to lua_concat hold either way.
void PushEntryError(lua_State* L, const char* member, std::string_view message) {
  luaL_where(L, 1);
  if (member != nullptr && *member != '\0') {
    lua_pushstring(L, member);
    lua_pushliteral(L, ": ");
    lua_pushlstring(L, message.data(), message.size());
    lua_concat(L, 4);
  } else {
    lua_pushlstring(L, message.data(), message.size());
    lua_concat(L, 2);
  }
}

int OverloadSet::Entry(lua_State* L) {
  const auto* set = static_cast<const OverloadSet*>(lua_touserdata(L, lua_upvalueindex(1)));
  int results = 0;
  // lua_error may leave by longjmp and skip destructors, so it is raised here, after TryCall has
  // returned and with only plain locals alive.
  if (!set->TryCall(L, results)) return lua_error(L);
  return results;
}

// A lone overload is bound directly and skips Select. With more, the closure holds the set, which
// chooses at each call. The function pushed for a lone overload does not learn of later ones, so
// it has to be pushed again after each addition.
void OverloadSet::PushFunction(lua_State* L) const {
  if (overloads_.size() == 1) {
    lua_pushlightuserdata(L, overloads_.front().get());
    lua_pushcclosure(L, overloads_.front()->Direct(), 1);
  } else {
    lua_pushlightuserdata(L, const_cast<OverloadSet*>(this));
    lua_pushcclosure(L, Entry, 1);
  }
}

// Lua passes the called class table as the first argument of __call; dropping it makes Name(a) the
// same as Name.New(a).
int OverloadSet::CallEntry(lua_State* L) {
  lua_remove(L, 1);
  return Entry(L);
}

bool OverloadSet::TryCall(lua_State* L, int& results) const {
  // An instance method has self at index 1, so its own arguments start at 2.
  return RunEntry(
      L, name_.c_str(), [&] { return Select(L).Invoke(L, method_ ? 2 : 1); }, results);
}

// An extra argument would be dropped without a word; a missing one is reported by its
// conversion (MakeArg).
const Overload& OverloadSet::Select(lua_State* L) const {
  const int first = method_ ? 2 : 1;
  // For obj:Move(a, b) the stack holds 3 values and first is 2, so count is 2. A nil passed
  // explicitly counts as an argument.
  const int count = lua_gettop(L) - first + 1;
  if (overloads_.size() == 1) {
    const Overload& only = *overloads_.front();
    if (count > only.Arity()) ThrowTooManyArguments(only.Arity(), count);
    return only;
  }
  const Overload* by_count = nullptr;
  int same_count = 0;
  for (const auto& overload : overloads_) {
    // Among several overloads only an exact count is considered, and the earliest in the list
    // whose types match wins. An overload that accepts broadly will therefore hide a narrower one
    // added after it.
    if (overload->Arity() != count) continue;
    ++same_count;
    if (by_count == nullptr) by_count = overload.get();
    if (overload->Matches(L, first)) return *overload;
  }
  if (same_count == 1) return *by_count;  // its conversion names the bad argument
  // Reached when no overload has this count, or when several do and none matches, so no single one
  // can be blamed.
  std::string types;
  for (int i = first; i <= lua_gettop(L); ++i) {
    if (!types.empty()) types += ", ";
    types += DescribeValue(L, i);
  }
  throw std::runtime_error("no overload of '" + name_ + "' takes (" + types + ")");
}

Registry::Registry(lua_State* L) : L_(L) {}
Registry::~Registry() = default;

ClassInfo& Registry::Class(std::string_view name, std::size_t type_id,
                           bool (*is_instance)(const platform::Object*)) {
  // Registering the same name and type again returns the existing record, so members can be added
  // in several places. The is_instance passed on such a repeat is ignored.
  if (auto found = by_name_.find(name); found != by_name_.end()) {
    if (found->second->kind != TypeInfo::Kind::kClass || found->second->type_id != type_id) {
      throw std::logic_error("'" + std::string(name) + "' is already registered for another type");
    }
    return static_cast<ClassInfo&>(*found->second);
  }
  // One C++ type may have one script name only, as by_type_id_ has a single slot for each id.
  if (type_id < by_type_id_.size() && by_type_id_[type_id] != nullptr) {
    throw std::logic_error("the C++ type of '" + std::string(name) +
                           "' is already registered as '" + by_type_id_[type_id]->name + "'");
  }
  auto info = std::make_unique<ClassInfo>(TypeInfo::Kind::kClass, std::string(name), type_id);
  info->is_instance = is_instance;
  CreateTables(*info);
  // Without is_instance the class is static only: its instance table references stay LUA_NOREF,
  // which AddMethod, AddProperty and SetBase test for.
  if (is_instance != nullptr) CreateInstanceTables(*info);
  // Publish throws if the name is taken, so it runs before the maps are filled; otherwise they
  // would keep a pointer to a record that is then destroyed.
  Publish(*info);
  ClassInfo& result = *info;
  // The vector is indexed by type id and gaps are null. With size 3, id 7 resizes it to 8 and
  // leaves 3 to 6 empty.
  if (by_type_id_.size() <= type_id) by_type_id_.resize(type_id + 1, nullptr);
  by_type_id_[type_id] = info.get();
  by_name_.emplace(std::string(name), info.get());
  // Moving the unique_ptr leaves the record where it is, so `result` and the pointers already
  // given to Lua stay valid.
  types_.push_back(std::move(info));
  return result;
}

EnumInfo& Registry::Enum(std::string_view name, std::size_t type_id) {
  if (auto found = by_name_.find(name); found != by_name_.end()) {
    if (found->second->kind != TypeInfo::Kind::kEnum || found->second->type_id != type_id) {
      throw std::logic_error("'" + std::string(name) + "' is already registered for another type");
    }
    return static_cast<EnumInfo&>(*found->second);
  }
  if (type_id < by_type_id_.size() && by_type_id_[type_id] != nullptr) {
    throw std::logic_error("the C++ type of '" + std::string(name) +
                           "' is already registered as '" + by_type_id_[type_id]->name + "'");
  }
  auto info = std::make_unique<EnumInfo>(TypeInfo::Kind::kEnum, std::string(name), type_id);
  info->int_to_enum = MemberName(*info, "IntToEnum");
  CreateTables(*info);

  lua_newtable(L_);  // boxes, weak so numbers without a name do not pile up
  lua_newtable(L_);
  // Named values are also held by the statics table, so their boxes stay. A box for an unnamed
  // number may be collected once no script holds it, and the next push makes a new one.
  lua_pushliteral(L_, "v");
  lua_setfield(L_, -2, "__mode");
  lua_setmetatable(L_, -2);
  info->boxes_ref = luaL_ref(L_, LUA_REGISTRYINDEX);

  lua_newtable(L_);
  SetEnumMetamethods(L_, lua_gettop(L_));
  lua_pushlightuserdata(L_, const_cast<char*>(&kTypeKey));
  // TypeOf reads this pointer back as a TypeInfo, so it has to be converted to that type before it
  // becomes a void pointer.
  lua_pushlightuserdata(L_, static_cast<TypeInfo*>(info.get()));
  lua_rawset(L_, -3);
  info->metatable_ref = luaL_ref(L_, LUA_REGISTRYINDEX);

  PushRef(L_, info->statics_ref);
  // Being an entry of the statics table, this makes an enumeration value called IntToEnum fail as
  // registered twice.
  SetField(L_, -1, "IntToEnum", IntToEnum, info.get());
  lua_pop(L_, 1);

  Publish(*info);
  EnumInfo& result = *info;
  if (by_type_id_.size() <= type_id) by_type_id_.resize(type_id + 1, nullptr);
  by_type_id_[type_id] = info.get();
  by_name_.emplace(std::string(name), info.get());
  types_.push_back(std::move(info));
  return result;
}

const ClassInfo* Registry::FindClass(std::size_t type_id) const {
  // The vector reaches only to the highest id registered so far, so a larger one simply means an
  // unknown type.
  if (type_id >= by_type_id_.size()) return nullptr;
  const TypeInfo* info = by_type_id_[type_id];
  return info != nullptr && info->kind == TypeInfo::Kind::kClass
             ? static_cast<const ClassInfo*>(info)
             : nullptr;
}

const ClassInfo* Registry::FindClass(std::string_view name) const {
  auto found = by_name_.find(name);
  if (found == by_name_.end() || found->second->kind != TypeInfo::Kind::kClass) return nullptr;
  return static_cast<const ClassInfo*>(found->second);
}

const EnumInfo* Registry::FindEnum(std::size_t type_id) const {
  if (type_id >= by_type_id_.size()) return nullptr;
  const TypeInfo* info = by_type_id_[type_id];
  return info != nullptr && info->kind == TypeInfo::Kind::kEnum ? static_cast<const EnumInfo*>(info)
                                                                : nullptr;
}

// The published table is empty so that every assignment reaches __newindex; reads
// go to the statics table and, for what is not there, to StaticIndex.
void Registry::CreateTables(TypeInfo& info) {
  info.statics_ref = NewTable(L_);
  info.static_props_ref = NewTable(L_);

  PushRef(L_, info.statics_ref);
  lua_newtable(L_);
  SetField(L_, -1, "__index", StaticIndex, &info);
  lua_setmetatable(L_, -2);
  lua_pop(L_, 1);

  lua_newtable(L_);  // metatable of the published table
  PushRef(L_, info.statics_ref);
  lua_setfield(L_, -2, "__index");
  SetField(L_, -1, "__newindex", StaticNewIndex, &info);
  // Lets Publish recognise this type through TypeOf when another type is nested inside it.
  lua_pushlightuserdata(L_, const_cast<char*>(&kTypeKey));
  lua_pushlightuserdata(L_, &info);
  lua_rawset(L_, -3);
  info.table_ref = luaL_ref(L_, LUA_REGISTRYINDEX);  // the metatable, until Publish
}

// members_ref holds functions and property pointers together, so instance access needs one lookup.
// methods_ref holds the functions alone, so that Name.Method lookups in StaticIndex cannot give a
// script a raw property pointer.
void Registry::CreateInstanceTables(ClassInfo& info) {
  info.methods_ref = NewTable(L_);
  info.props_ref = NewTable(L_);
  info.members_ref = NewTable(L_);
  lua_newtable(L_);
  const int metatable = lua_gettop(L_);
  PushRef(L_, info.members_ref);
  lua_pushlightuserdata(L_, &info);
  lua_pushcclosure(L_, InstanceIndex, 2);
  lua_setfield(L_, metatable, "__index");
  PushRef(L_, info.members_ref);
  lua_pushlightuserdata(L_, &info);
  lua_pushcclosure(L_, InstanceNewIndex, 2);
  lua_setfield(L_, metatable, "__newindex");
  SetObjectMetamethods(L_, metatable);
  lua_pushlightuserdata(L_, const_cast<char*>(&kTypeKey));
  lua_pushlightuserdata(L_, static_cast<TypeInfo*>(&info));
  lua_rawset(L_, metatable);
  info.metatable_ref = luaL_ref(L_, LUA_REGISTRYINDEX);
}

// Places the type's table under its dotted name, creating missing enclosing tables
// and adopting a plain table that nesting created before the type was registered.
void Registry::Publish(TypeInfo& info) {
  // Kept so that the failing paths can restore the stack before they throw.
  const int top = lua_gettop(L_);
  std::string_view rest = info.name;
  lua_pushvalue(L_, LUA_GLOBALSINDEX);
  // For "Engine.Input.Key" the loop steps through Engine and Input and leaves "Key" in rest, with
  // the enclosing table on top of the stack.
  for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    const std::string_view segment = rest.substr(0, dot);
    rest.remove_prefix(dot + 1);
    // A registered type's published table has to stay empty, so whatever is nested in it goes to
    // its statics table.
    if (const TypeInfo* owner = TypeOf(L_, -1); owner != nullptr) {
      lua_pop(L_, 1);
      PushRef(L_, owner->statics_ref);
    }
    lua_pushlstring(L_, segment.data(), segment.size());
    lua_rawget(L_, -2);
    if (lua_isnil(L_, -1)) {
      lua_pop(L_, 1);
      lua_newtable(L_);
      lua_pushlstring(L_, segment.data(), segment.size());
      lua_pushvalue(L_, -2);
      lua_rawset(L_, -4);
    } else if (!lua_istable(L_, -1)) {
      lua_settop(L_, top);
      throw std::logic_error("cannot register '" + info.name + "': '" + std::string(segment) +
                             "' is not a table");
    }
    lua_remove(L_, -2);
  }
  // The loop makes this switch before each lookup, so the last enclosing table still needs it.
  if (const TypeInfo* owner = TypeOf(L_, -1); owner != nullptr) {
    lua_pop(L_, 1);
    PushRef(L_, owner->statics_ref);
  }
  const int container = lua_gettop(L_);
  lua_pushlstring(L_, rest.data(), rest.size());
  lua_rawget(L_, container);
  if (lua_isnil(L_, -1)) {
    lua_pop(L_, 1);
    lua_newtable(L_);
  } else if (!lua_istable(L_, -1) || lua_getmetatable(L_, -1)) {
    // A table with a metatable is already in use, for example by a registered type. When there is
    // none lua_getmetatable pushes nothing, so the branch below still finds the table on top.
    lua_settop(L_, top);
    throw std::logic_error("cannot register '" + info.name + "': the name is taken");
  } else {
    // Members placed here before (nested types) move to the statics table.
    const int table = lua_gettop(L_);
    PushRef(L_, info.statics_ref);
    lua_pushnil(L_);
    while (lua_next(L_, table) != 0) {
      // The key is duplicated because lua_rawset consumes one copy and lua_next needs the other to
      // go on.
      lua_pushvalue(L_, -2);
      lua_insert(L_, -2);
      lua_rawset(L_, -4);
    }
    lua_pop(L_, 1);
    lua_pushnil(L_);
    // Empties the table in a second pass. Lua allows existing fields to be set to nil during
    // lua_next. An entry left behind would be assigned directly, without reaching __newindex.
    while (lua_next(L_, table) != 0) {
      lua_pop(L_, 1);
      lua_pushvalue(L_, -1);
      lua_pushnil(L_);
      lua_rawset(L_, table);
    }
  }
  PushRef(L_, info.table_ref);
  lua_setmetatable(L_, -2);
  // Until here table_ref named the metatable. That slot is freed, and below the field is reused
  // for the published table, which AddConstructor expects to find there.
  luaL_unref(L_, LUA_REGISTRYINDEX, info.table_ref);
  lua_pushlstring(L_, rest.data(), rest.size());
  lua_pushvalue(L_, -2);
  lua_rawset(L_, container);
  info.table_ref = luaL_ref(L_, LUA_REGISTRYINDEX);
  lua_settop(L_, top);
}

void Registry::SetBase(ClassInfo& info, std::size_t base_type_id) {
  const ClassInfo* base = FindClass(base_type_id);
  if (base == nullptr) {
    throw std::logic_error("the base class of '" + info.name + "' must be registered first");
  }
  info.base = base;
  // Instance tables are chained only if both classes have them. Static members need no chain, as
  // StaticIndex and StaticNewIndex follow info.base.
  if (info.methods_ref != LUA_NOREF && base->methods_ref != LUA_NOREF) {
    ChainTo(L_, info.methods_ref, base->methods_ref);
    ChainTo(L_, info.props_ref, base->props_ref);
    ChainTo(L_, info.members_ref, base->members_ref);
  }
}

// Looks only at the type's own tables, raw, so a derived class may reuse and hide a base member's
// name. Static and instance names are checked apart and may coincide. The cast relies on callers
// passing a ClassInfo.
void Registry::EnsureName(const TypeInfo& info, std::string_view name, bool instance) {
  const auto& klass = static_cast<const ClassInfo&>(info);
  const int refs[] = {instance ? klass.methods_ref : info.statics_ref,
                      instance ? klass.props_ref : info.static_props_ref};
  for (int ref : refs) {
    PushRef(L_, ref);
    lua_pushlstring(L_, name.data(), name.size());
    lua_rawget(L_, -2);
    const bool taken = !lua_isnil(L_, -1);
    lua_pop(L_, 2);
    if (taken) {
      throw std::logic_error("'" + Registry::MemberName(info, name) + "' is registered twice");
    }
  }
}

OverloadSet& Registry::Overloads(ClassInfo& info, std::string_view name, bool instance,
                                 MemberInfo::Kind kind) {
  // The separator keeps the two kinds apart: "Camera:Move" is the instance method's set and
  // "Camera.Move" the static one's.
  std::string key = info.name + (instance ? ":" : ".") + std::string(name);
  if (auto found = overloads_.find(key); found != overloads_.end()) return *found->second;
  // Checked for the first overload only; afterwards the name is rightly taken by the set's own
  // function.
  EnsureName(info, name, instance);
  auto set = std::make_unique<OverloadSet>(MemberName(info, name), instance);
  info.members.push_back({kind, instance, std::string(name), set.get(), nullptr, {}, {}});
  return *overloads_.emplace(std::move(key), std::move(set)).first->second;
}

// Runs after each added overload and overwrites the entry, because PushFunction gives a different
// closure once there are two. Instance methods go into both tables, which must agree.
void Registry::Bind(const ClassInfo& info, const OverloadSet& set, std::string_view name,
                    bool instance) {
  for (int ref :
       {instance ? info.methods_ref : info.statics_ref, instance ? info.members_ref : LUA_NOREF}) {
    if (ref == LUA_NOREF) continue;
    PushRef(L_, ref);
    lua_pushlstring(L_, name.data(), name.size());
    set.PushFunction(L_);
    lua_rawset(L_, -3);
    lua_pop(L_, 1);
  }
}

void Registry::AddMethod(ClassInfo& info, std::string_view name, std::unique_ptr<Overload> overload,
                         bool instance) {
  if (instance && info.methods_ref == LUA_NOREF) {
    throw std::logic_error("'" + info.name + "' has no instances to call methods on");
  }
  OverloadSet& set = Overloads(info, name, instance, MemberInfo::Kind::kMethod);
  set.Add(std::move(overload));
  Bind(info, set, name, instance);
}

void Registry::AddConstructor(ClassInfo& info, std::unique_ptr<Overload> overload) {
  OverloadSet& set = Overloads(info, "New", false, MemberInfo::Kind::kConstructor);
  set.Add(std::move(overload));
  Bind(info, set, "New", false);
  PushRef(L_, info.table_ref);
  lua_getmetatable(L_, -1);
  // The set itself is bound, even for one constructor, so later overloads are seen by __call as
  // well.
  lua_pushlightuserdata(L_, &set);
  lua_pushcclosure(L_, OverloadSet::CallEntry, 1);
  lua_setfield(L_, -2, "__call");
  lua_pop(L_, 2);
}

void Registry::AddProperty(ClassInfo& info, std::unique_ptr<Property> property, bool instance) {
  AddProperty(info, std::move(property), instance, MemberInfo::Kind::kProperty);
}

void Registry::AddProperty(ClassInfo& info, std::unique_ptr<Property> property, bool instance,
                           MemberInfo::Kind kind) {
  if (instance && info.props_ref == LUA_NOREF) {
    throw std::logic_error("'" + info.name + "' has no instances to give properties");
  }
  // The property carries its full name for error messages, while the tables are keyed by the last
  // part.
  const std::string_view name = LastSegment(property->name());
  EnsureName(info, name, instance);
  for (int ref : {instance ? info.props_ref : info.static_props_ref,
                  instance ? info.members_ref : LUA_NOREF}) {
    if (ref == LUA_NOREF) continue;
    PushRef(L_, ref);
    lua_pushlstring(L_, name.data(), name.size());
    // The light userdata type is what tells a property from a method in the index functions.
    lua_pushlightuserdata(L_, property.get());
    lua_rawset(L_, -3);
    lua_pop(L_, 1);
  }
  info.members.push_back({kind, instance, std::string(name), nullptr, property.get(), {}, {}});
  // Comes last: the tables and the member list took the raw pointer above, and the move would have
  // left `property` null.
  properties_.push_back(std::move(property));
}

// The constant's value is expected on top of the stack and is popped whether the call succeeds or
// the name is refused.
void Registry::AddConstant(ClassInfo& info, std::string_view name, ScriptType type) {
  try {
    EnsureName(info, name, false);
  } catch (const std::logic_error&) {
    lua_pop(L_, 1);
    throw;
  }
  PushRef(L_, info.statics_ref);
  lua_pushlstring(L_, name.data(), name.size());
  // The value now lies below the statics table and the name, hence -3.
  lua_pushvalue(L_, -3);
  lua_rawset(L_, -3);
  lua_pop(L_, 2);
  info.members.push_back(
      {MemberInfo::Kind::kConstant, false, std::string(name), nullptr, nullptr, type, {}});
}

void Registry::AddEvent(ClassInfo& info, std::string_view name, EventHandler add,
                        EventHandler remove) {
  EnsureName(info, name, false);
  auto event = std::make_unique<EventBinding>();
  event->name = MemberName(info, name);
  event->add = std::move(add);
  event->remove = std::move(remove);
  // The userdata needs no content: only its identity and its own metatable are used.
  lua_newuserdata(L_, 0);
  lua_newtable(L_);
  SetField(L_, -1, "__add", EventAdd, event.get());
  SetField(L_, -1, "__sub", EventSub, event.get());
  SetField(L_, -1, "__tostring", EventToString, event.get());
  lua_setmetatable(L_, -2);
  event->object_ref = luaL_ref(L_, LUA_REGISTRYINDEX);
  AddProperty(info, std::make_unique<EventProperty>(*event), false, MemberInfo::Kind::kEvent);
  // The closures and the property refer to the binding itself, whose address does not change when
  // its owner moves into the list.
  events_.push_back(std::move(event));
}

void Registry::AddEnumValue(EnumInfo& info, std::string_view name, std::int64_t value) {
  // The first name given to a value is the one tostring shows. With A = 1 and then B = 1, both
  // names yield the same box and it prints as "A".
  if (info.names.find(value) == info.names.end()) info.names.emplace(value, std::string(name));
  PushRef(L_, info.statics_ref);
  lua_pushlstring(L_, name.data(), name.size());
  lua_rawget(L_, -2);
  const bool taken = !lua_isnil(L_, -1);
  lua_pop(L_, 1);
  if (taken) {
    lua_pop(L_, 1);
    throw std::logic_error("'" + MemberName(info, name) + "' is registered twice");
  }
  lua_pushlstring(L_, name.data(), name.size());
  PushEnumBox(L_, info, value);
  lua_rawset(L_, -3);
  lua_pop(L_, 1);
  info.values.emplace_back(name, value);
}

// Boxed enumeration values: one userdata per value, so == and table keys work.
const EnumBox* EnumBoxAt(lua_State* L, int index) {
  // The published enumeration table carries the same type key in its metatable, so the key alone
  // would let it pass for a box.
  if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
  const TypeInfo* info = TypeOf(L, index);
  if (info == nullptr || info->kind != TypeInfo::Kind::kEnum) return nullptr;
  return static_cast<const EnumBox*>(lua_touserdata(L, index));
}

void PushEnumBox(lua_State* L, const EnumInfo& info, std::int64_t value) {
  PushRef(L, info.boxes_ref);
  lua_pushnumber(L, static_cast<lua_Number>(value));
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    // The new box stays on the stack while it is set up, which keeps it alive although the boxes
    // table holds its values weakly.
    auto* box = static_cast<EnumBox*>(lua_newuserdata(L, sizeof(EnumBox)));
    *box = EnumBox{&info, value};
    PushRef(L, info.metatable_ref);
    lua_setmetatable(L, -2);
    lua_pushnumber(L, static_cast<lua_Number>(value));
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_remove(L, -2);
}

namespace {

int EnumToInt(lua_State* L) {
  const EnumBox* box = EnumBoxAt(L, 1);
  return Entry(L, "ToInt", [&] {
    // Thrown inside Entry, so that a wrong self is reported under the member's name.
    if (box == nullptr) detail::ThrowExpected(L, 1, "enumeration value");
    lua_pushnumber(L, static_cast<lua_Number>(box->value));
    return 1;
  });
}

int EnumToString(lua_State* L) {
  const EnumBox* box = EnumBoxAt(L, 1);
  return Entry(L, "tostring", [&] {
    if (box == nullptr) detail::ThrowExpected(L, 1, "enumeration value");
    auto name = box->info->names.find(box->value);
    const std::string text =
        name != box->info->names.end() ? name->second : std::to_string(box->value);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
  });
}

// Lua finds one and the same userdata equal without calling this. Two distinct boxes are equal if
// enumeration and value both agree.
int EnumEq(lua_State* L) {
  const EnumBox* a = EnumBoxAt(L, 1);
  const EnumBox* b = EnumBoxAt(L, 2);
  lua_pushboolean(L, a != nullptr && b != nullptr && a->info == b->info && a->value == b->value);
  return 1;
}

}  // namespace

// The metatable index must be absolute, since it is used while other values lie on top.
void SetEnumMetamethods(lua_State* L, int metatable) {
  lua_newtable(L);
  lua_pushcfunction(L, EnumToInt);
  lua_setfield(L, -2, "ToInt");
  lua_setfield(L, metatable, "__index");
  lua_pushcfunction(L, EnumToString);
  lua_setfield(L, metatable, "__tostring");
  lua_pushcfunction(L, EnumEq);
  lua_setfield(L, metatable, "__eq");
}

void PushEnum(lua_State* L, std::size_t type_id, std::int64_t value) {
  const EnumInfo* info = RegistryOf(L).FindEnum(type_id);
  if (info == nullptr) throw TypeError("enumeration type is not registered");
  PushEnumBox(L, *info, value);
}

std::int64_t GetEnum(lua_State* L, int index, std::size_t type_id) {
  // A plain integer is accepted in place of an enumeration value, without checking that it has a
  // name. A box must belong to the very enumeration asked for.
  if (lua_type(L, index) == LUA_TNUMBER) return Convert<std::int64_t>::Get(L, index);
  const EnumBox* box = EnumBoxAt(L, index);
  if (box != nullptr && box->info->type_id == type_id) return box->value;
  const EnumInfo* info = RegistryOf(L).FindEnum(type_id);
  ThrowExpected(L, index, info != nullptr ? info->name : "enumeration value");
}

// Makes the same distinction as GetEnum between numbers and boxes, but answers false where that
// throws; the two have to be changed together.
bool IsEnum(lua_State* L, int index, std::size_t type_id) {
  if (lua_type(L, index) == LUA_TNUMBER) return Convert<std::int64_t>::Is(L, index);
  const EnumBox* box = EnumBoxAt(L, index);
  return box != nullptr && box->info->type_id == type_id;
}

}  // namespace qorvale::lua::detail
