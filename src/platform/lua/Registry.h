#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/lua/Callable.h"
#include "platform/lua/Convert.h"
#include "platform/lua/FunctionRef.h"
#include "platform/lua/LuaApi.h"

namespace qorvale::lua {

namespace detail {

// A registered class or enumeration. Scripts see it as a table published under its
// name whose metatable serves the members; the members live in Lua tables kept in
// the registry (references below), chained to the base class's tables.
struct TypeInfo {
  enum class Kind { kClass, kEnum };
  TypeInfo(Kind type_kind, std::string type_name, std::size_t id)
      : kind(type_kind), name(std::move(type_name)), type_id(id) {}
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;
  virtual ~TypeInfo() = default;

  Kind kind;
  std::string name;  // full script name, "Network.DConnectResult"
  std::size_t type_id;
  int table_ref = LUA_NOREF;         // the published table
  int statics_ref = LUA_NOREF;       // static functions, constants, nested types, values
  int static_props_ref = LUA_NOREF;  // name -> light userdata Property*
};

class OverloadSet;
class Property;

// One script-visible member as registered, for the generated reference and the checks
// that walk the registry. Methods and constructors point at their overload set,
// properties and events at their property; constants carry their type.
struct MemberInfo {
  enum class Kind : std::uint8_t { kMethod, kConstructor, kProperty, kConstant, kEvent };
  Kind kind;
  bool instance;
  std::string name;
  const OverloadSet* overloads = nullptr;
  const Property* property = nullptr;
  ScriptType type;  // of a constant
  std::string doc;
};

struct ClassInfo final : TypeInfo {
  using TypeInfo::TypeInfo;
  std::vector<MemberInfo> members;  // in registration order
  std::string doc;
  const ClassInfo* base = nullptr;
  // Whether an object is of this class; null for classes without instances.
  bool (*is_instance)(const platform::Object*) = nullptr;
  int metatable_ref = LUA_NOREF;  // metatable of instances
  int methods_ref = LUA_NOREF;
  int props_ref = LUA_NOREF;
  // Methods and properties in one table, so that reading or writing a member of an
  // instance is one lookup: name -> function or light userdata Property*.
  int members_ref = LUA_NOREF;
};

struct EnumInfo final : TypeInfo {
  using TypeInfo::TypeInfo;
  std::unordered_map<std::int64_t, std::string> names;       // first name given to a value
  std::vector<std::pair<std::string, std::int64_t>> values;  // in registration order
  std::string doc;
  std::string int_to_enum;        // "Name.IntToEnum", for messages
  int metatable_ref = LUA_NOREF;  // metatable of boxed values
  int boxes_ref = LUA_NOREF;      // value -> box, weak values
};

// A readable, maybe writable, member backed by C++ accessors. Instance properties
// find their object at stack index 1.
class Property {
 public:
  explicit Property(std::string name) : name_(std::move(name)) {}
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  virtual ~Property() = default;

  const std::string& name() const { return name_; }
  virtual bool writable() const = 0;
  virtual ScriptType type() const = 0;
  virtual void Get(lua_State* L) const = 0;             // pushes one value
  virtual void Set(lua_State* L, int value) const = 0;  // takes the value at `value`

 private:
  std::string name_;
};

// Every overload registered under one member name, behind one Lua function.
class OverloadSet {
 public:
  OverloadSet(std::string name, bool method) : name_(std::move(name)), method_(method) {}
  void Add(std::unique_ptr<Overload> overload) {
    overload->set_member(name_.c_str());
    overloads_.push_back(std::move(overload));
  }
  const std::string& name() const { return name_; }
  bool method() const { return method_; }
  const std::vector<std::unique_ptr<Overload>>& overloads() const { return overloads_; }

  static int Entry(lua_State* L);      // upvalue 1: the set
  static int CallEntry(lua_State* L);  // __call of a class table: drops the table first
  // Pushes the Lua function scripts call: the lone overload's own entry when there is
  // one, else Entry.
  void PushFunction(lua_State* L) const;

 private:
  bool TryCall(lua_State* L, int& results) const;
  const Overload& Select(lua_State* L) const;

  std::string name_;
  bool method_;
  std::vector<std::unique_ptr<Overload>> overloads_;
};

[[noreturn]] void ThrowReadOnly(const std::string& member);

template <class G, class = void>
struct GetterSelf {
  using Type = typename MethodShape<G>::Self;
};
template <class G>
struct GetterSelf<G, std::enable_if_t<std::is_member_object_pointer_v<G>>> {
  template <class M, class C>
  static C& Deduce(M C::*);
  using Type = decltype(Deduce(G{}));
};

template <class S>
struct SetterShape {
  using Self = typename MethodShape<S>::Self;
  using Value = typename Front<typename MethodShape<S>::Args>::Type;
};

// Instance property from a getter and an optional setter: member functions, or
// callables taking the object first.
template <class G, class S>
class InstanceProperty final : public Property {
 public:
  static constexpr bool kWritable = !std::is_same_v<S, std::nullptr_t>;

  InstanceProperty(std::string name, G getter, S setter)
      : Property(std::move(name)), getter_(std::move(getter)), setter_(std::move(setter)) {}
  bool writable() const override { return kWritable; }
  ScriptType type() const override {
    return TypeOfValue<std::invoke_result_t<const G&, typename GetterSelf<G>::Type>>();
  }
  void Get(lua_State* L) const override {
    SelfArg<typename GetterSelf<G>::Type> self(L);
    PushResult<decltype(std::invoke(getter_, self.Pass()))>(L, std::invoke(getter_, self.Pass()));
  }
  void Set(lua_State* L, int value) const override {
    if constexpr (kWritable) {
      using Shape = SetterShape<S>;
      SelfArg<typename Shape::Self> self(L);
      auto arg = MakeArg<typename Shape::Value>(L, value, 0, value);
      std::invoke(setter_, self.Pass(), arg.Pass());
    } else {
      ThrowReadOnly(name());
    }
  }

 private:
  G getter_;
  S setter_;
};

template <class C, class M>
class FieldProperty final : public Property {
 public:
  FieldProperty(std::string name, M C::*member) : Property(std::move(name)), member_(member) {}
  bool writable() const override { return true; }
  ScriptType type() const override { return TypeOfValue<M>(); }
  void Get(lua_State* L) const override {
    SelfArg<C&> self(L);
    PushResult<M&>(L, self.Pass().*member_);
  }
  void Set(lua_State* L, int value) const override {
    SelfArg<C&> self(L);
    auto arg = MakeArg<M>(L, value, 0, value);
    self.Pass().*member_ = arg.Pass();
  }

 private:
  M C::*member_;
};

template <class G, class S>
class StaticProperty final : public Property {
 public:
  static constexpr bool kWritable = !std::is_same_v<S, std::nullptr_t>;

  StaticProperty(std::string name, G getter, S setter)
      : Property(std::move(name)), getter_(std::move(getter)), setter_(std::move(setter)) {}
  bool writable() const override { return kWritable; }
  ScriptType type() const override { return TypeOfValue<std::invoke_result_t<const G&>>(); }
  void Get(lua_State* L) const override { PushResult<decltype(getter_())>(L, getter_()); }
  void Set(lua_State* L, int value) const override {
    if constexpr (kWritable) {
      auto arg = MakeArg<typename Front<typename Signature<S>::Args>::Type>(L, value, 0, value);
      std::invoke(setter_, arg.Pass());
    } else {
      ThrowReadOnly(name());
    }
  }

 private:
  G getter_;
  S setter_;
};

struct EventBinding;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// The registered types of one state and the Lua structures behind them.
class Registry {
 public:
  using EventHandler = std::function<void(FunctionRef)>;

  explicit Registry(lua_State* L);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();

  lua_State* L() const { return L_; }

  // Registers the class, or returns the registration to add members to.
  ClassInfo& Class(std::string_view name, std::size_t type_id,
                   bool (*is_instance)(const platform::Object*));
  EnumInfo& Enum(std::string_view name, std::size_t type_id);

  const ClassInfo* FindClass(std::size_t type_id) const;
  const ClassInfo* FindClass(std::string_view name) const;
  const EnumInfo* FindEnum(std::size_t type_id) const;

  void SetBase(ClassInfo& info, std::size_t base_type_id);
  void AddMethod(ClassInfo& info, std::string_view name, std::unique_ptr<Overload> overload,
                 bool instance);
  void AddConstructor(ClassInfo& info, std::unique_ptr<Overload> overload);
  void AddProperty(ClassInfo& info, std::unique_ptr<Property> property, bool instance);
  // Takes the value from the top of the stack.
  void AddConstant(ClassInfo& info, std::string_view name, ScriptType type);
  void AddEvent(ClassInfo& info, std::string_view name, EventHandler add, EventHandler remove);
  void AddEnumValue(EnumInfo& info, std::string_view name, std::int64_t value);

  // Every registered class and enumeration, in registration order.
  const std::vector<std::unique_ptr<TypeInfo>>& types() const { return types_; }

  static std::string MemberName(const TypeInfo& info, std::string_view member) {
    return info.name + "." + std::string(member);
  }

 private:
  void AddProperty(ClassInfo& info, std::unique_ptr<Property> property, bool instance,
                   MemberInfo::Kind kind);
  void CreateTables(TypeInfo& info);
  void CreateInstanceTables(ClassInfo& info);
  void Publish(TypeInfo& info);
  OverloadSet& Overloads(ClassInfo& info, std::string_view name, bool instance,
                         MemberInfo::Kind kind);
  // (Re)places the set's function under its name after an overload was added.
  void Bind(const ClassInfo& info, const OverloadSet& set, std::string_view name, bool instance);
  void EnsureName(const TypeInfo& info, std::string_view name, bool instance);

  lua_State* L_;
  std::vector<std::unique_ptr<TypeInfo>> types_;
  std::vector<TypeInfo*> by_type_id_;
  std::unordered_map<std::string, TypeInfo*, StringHash, std::equal_to<>> by_name_;
  // Keyed "Name.Foo" for static functions, "Name:Foo" for methods.
  std::unordered_map<std::string, std::unique_ptr<OverloadSet>> overloads_;
  std::vector<std::unique_ptr<Property>> properties_;
  std::vector<std::unique_ptr<EventBinding>> events_;
};

}  // namespace detail

// Declarative registration of one class: `state.Class<T>("Name").Method(...)...`.
template <class T>
class ClassBuilder {
 public:
  ClassBuilder(detail::Registry& registry, detail::ClassInfo& info)
      : registry_(registry), info_(info) {}

  template <class B>
  ClassBuilder& Base() {
    static_assert(std::is_base_of_v<B, T> && !std::is_same_v<B, T>, "B must be a base of T");
    registry_.SetBase(info_, TypeId<B>());
    return *this;
  }

  // Called as obj:Name(...). Member functions, or callables taking T& or T* first.
  template <class... F>
  ClassBuilder& Method(std::string_view name, F... overloads) {
    (registry_.AddMethod(info_, name, std::make_unique<detail::MethodOverload<F>>(overloads), true),
     ...);
    return *this;
  }

  // Called as Name.Name(...).
  template <class... F>
  ClassBuilder& StaticMethod(std::string_view name, F... overloads) {
    static_assert((!std::is_member_function_pointer_v<F> && ...),
                  "static methods are free functions or callables");
    (registry_.AddMethod(info_, name, std::make_unique<detail::FunctionOverload<F>>(overloads),
                         false),
     ...);
    return *this;
  }

  template <class G, class S = std::nullptr_t>
  ClassBuilder& Property(std::string_view name, G getter, S setter = nullptr) {
    registry_.AddProperty(info_,
                          std::make_unique<detail::InstanceProperty<G, S>>(
                              detail::Registry::MemberName(info_, name), getter, setter),
                          true);
    return *this;
  }

  template <class M, class C>
  ClassBuilder& Field(std::string_view name, M C::*member) {
    static_assert(std::is_base_of_v<C, T>, "the field must belong to T or a base");
    registry_.AddProperty(info_,
                          std::make_unique<detail::FieldProperty<C, M>>(
                              detail::Registry::MemberName(info_, name), member),
                          true);
    return *this;
  }

  // A property without setter is read-only.
  template <class G, class S = std::nullptr_t>
  ClassBuilder& StaticProperty(std::string_view name, G getter, S setter = nullptr) {
    registry_.AddProperty(info_,
                          std::make_unique<detail::StaticProperty<G, S>>(
                              detail::Registry::MemberName(info_, name), getter, setter),
                          false);
    return *this;
  }

  template <class V>
  ClassBuilder& Constant(std::string_view name, const V& value) {
    lua::Push(L(), value);
    registry_.AddConstant(info_, name, detail::TypeOfValue<V>());
    return *this;
  }

  // Scripts write Name.ev = Name.ev + fn and Name.ev = Name.ev - fn.
  ClassBuilder& StaticEvent(std::string_view name, std::function<void(FunctionRef)> add,
                            std::function<void(FunctionRef)> remove) {
    registry_.AddEvent(info_, name, std::move(add), std::move(remove));
    return *this;
  }

  // Called as Name(...) or Name.New(...).
  template <class... F>
  ClassBuilder& Constructor(F... overloads) {
    (registry_.AddConstructor(info_, std::make_unique<detail::FunctionOverload<F>>(overloads)),
     ...);
    return *this;
  }

  // A one-line description of the member registered last, or of the class before any.
  ClassBuilder& Doc(std::string_view text) {
    (info_.members.empty() ? info_.doc : info_.members.back().doc) = text;
    return *this;
  }

 private:
  lua_State* L() const { return registry_.L(); }

  detail::Registry& registry_;
  detail::ClassInfo& info_;
};

template <class E>
class EnumBuilder {
 public:
  EnumBuilder(detail::Registry& registry, detail::EnumInfo& info)
      : registry_(registry), info_(info) {}

  EnumBuilder& Value(std::string_view name, E value) {
    registry_.AddEnumValue(info_, name, static_cast<std::int64_t>(value));
    return *this;
  }

  EnumBuilder& Doc(std::string_view text) {
    info_.doc = text;
    return *this;
  }

 private:
  detail::Registry& registry_;
  detail::EnumInfo& info_;
};

}  // namespace qorvale::lua
