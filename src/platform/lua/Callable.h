#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/lua/Convert.h"
#include "platform/lua/Describe.h"
#include "platform/lua/EntryPoint.h"
#include "platform/lua/LuaApi.h"
#include "platform/lua/LuaError.h"

// How C++ callables become Lua functions: signatures, argument conversion with
// positions in the messages, and the overload interface the registry dispatches on.
namespace qorvale::lua::detail {

template <class... A>
struct TypeList {
  static constexpr std::size_t kSize = sizeof...(A);
};

template <class L>
struct Front;
template <class A, class... Rest>
struct Front<TypeList<A, Rest...>> {
  using Type = A;
  using Tail = TypeList<Rest...>;
};

template <class M>
struct MemberFunction;
template <class R, class C, class... A>
struct MemberFunction<R (C::*)(A...)> {
  using Result = R;
  using Class = C;
  using Args = TypeList<A...>;
};
template <class R, class C, class... A>
struct MemberFunction<R (C::*)(A...) noexcept> : MemberFunction<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct MemberFunction<R (C::*)(A...) const> {
  using Result = R;
  using Class = const C;
  using Args = TypeList<A...>;
};
template <class R, class C, class... A>
struct MemberFunction<R (C::*)(A...) const noexcept> : MemberFunction<R (C::*)(A...) const> {};

// Result and parameters of a callable. kMember: a member function pointer, whose
// object is implicit; for everything else the object of a method is the first
// parameter.
template <class F, class = void>
struct Signature {
  using Call = MemberFunction<decltype(&F::operator())>;
  using Result = typename Call::Result;
  using Args = typename Call::Args;
  static constexpr bool kMember = false;
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = TypeList<A...>;
  static constexpr bool kMember = false;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class F>
struct Signature<F, std::enable_if_t<std::is_member_function_pointer_v<F>>> {
  using Result = typename MemberFunction<F>::Result;
  using Args = typename MemberFunction<F>::Args;
  using Self = typename MemberFunction<F>::Class&;
  static constexpr bool kMember = true;
};

// The parameters scripts pass to a method and the type of its object parameter.
template <class F, bool kMember = Signature<F>::kMember>
struct MethodShape {
  using Self = typename Signature<F>::Self;
  using Args = typename Signature<F>::Args;
};
template <class F>
struct MethodShape<F, false> {
  using Self = typename Front<typename Signature<F>::Args>::Type;
  using Args = typename Front<typename Signature<F>::Args>::Tail;
};

[[noreturn]] void ThrowBadArgument(int position, const TypeError& error);
[[noreturn]] void ThrowBadSelf(const TypeError& error);

// One converted argument, kept for the duration of the call. Parameters of engine
// object type hold the object alive while the call runs.
template <class P, class = void>
class Arg {
 public:
  using Value = std::remove_cvref_t<P>;
  static_assert(!std::is_lvalue_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>,
                "out-parameters are not supported");

  Arg(lua_State* L, int index) : value_(Converter<P>::Get(L, index)) {}
  static bool Is(lua_State* L, int index) { return Converter<P>::Is(L, index); }
  P Pass() {
    if constexpr (std::is_lvalue_reference_v<P>) {
      return value_;
    } else {
      return std::move(value_);
    }
  }

 private:
  Value value_;
};

template <class P>
inline constexpr bool kIsObjectPointer = std::is_pointer_v<std::remove_cvref_t<P>>&&
    kIsObject<std::remove_pointer_t<std::remove_cvref_t<P>>>;
template <class P>
inline constexpr bool kIsObjectReference =
    std::is_lvalue_reference_v<P>&& kIsObject<std::remove_reference_t<P>>;

template <class P>
class Arg<P, std::enable_if_t<kIsObjectPointer<P>>> {
 public:
  using Object = std::remove_pointer_t<std::remove_cvref_t<P>>;
  Arg(lua_State* L, int index)
      : keep_(LockObject(L, index, TypeId<std::remove_cv_t<Object>>(), &info_)),
        object_(Convert<Object*>::Cast(L, index, keep_, info_)) {}
  static bool Is(lua_State* L, int index) { return Convert<Object*>::Is(L, index); }
  Object* Pass() const { return object_; }

 private:
  const ClassInfo* info_ = nullptr;
  std::shared_ptr<platform::Object> keep_;
  Object* object_;
};

template <class P>
class Arg<P, std::enable_if_t<kIsObjectReference<P>>> {
 public:
  using Object = std::remove_reference_t<P>;
  Arg(lua_State* L, int index)
      : keep_(LockObject(L, index, TypeId<std::remove_cv_t<Object>>(), &info_)),
        object_(Convert<Object*>::Cast(L, index, keep_, info_)) {
    if (object_ == nullptr) ThrowWrongClass(L, index, TypeId<std::remove_cv_t<Object>>());
  }
  static bool Is(lua_State* L, int index) {
    return !IsNil(L, index) && Convert<Object*>::Is(L, index);
  }
  Object& Pass() const { return *object_; }

 private:
  const ClassInfo* info_ = nullptr;
  std::shared_ptr<platform::Object> keep_;
  Object* object_;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

[[noreturn]] void ThrowMissing(lua_State* L, int index, const ScriptType& type);

// `top` is the stack top of the call, so that a missing argument costs no look at the stack.
template <class P>
[[gnu::always_inline]] inline Arg<P> MakeArg(lua_State* L, int index, int position, int top) {
  try {
    // An optional parameter may be left out; any other missing argument is an error, even
    // for a parameter that takes nil.
    if (position > 0 && index > top && !kIsOptional<std::decay_t<P>>) {
      ThrowMissing(L, index, TypeOfValue<P>());
    }
    return Arg<P>(L, index);
  } catch (const TypeError& error) {
    ThrowBadArgument(position, error);
  }
}

// The object a method runs on, always at stack index 1. `Self` is T&, const T& or T*.
template <class Self>
class SelfArg {
 public:
  using Object = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<Self>>>;
  static_assert(kIsObject<Object>, "methods and properties need a class derived from Object");

  explicit SelfArg(lua_State* L) try : arg_(L, 1) {
  } catch (const DestroyedError&) {
    throw;
  } catch (const TypeError& error) {
    ThrowBadSelf(error);
  }
  Self Pass() const {
    if constexpr (std::is_pointer_v<Self>) {
      return &arg_.Pass();
    } else {
      return arg_.Pass();
    }
  }

 private:
  Arg<Object&> arg_;
};

template <class R>
int PushResult(lua_State* L, R&& result) {
  if constexpr (kIsObjectReference<R>) {
    Convert<std::remove_cvref_t<R>*>::Push(L, &result);
  } else {
    Converter<R>::Push(L, result);
  }
  return 1;
}

template <class R, class F, class... Before, class... A, std::size_t... I>
[[gnu::always_inline]] inline int CallWith(lua_State* L, [[maybe_unused]] int first,
                                           [[maybe_unused]] int top, const F& function,
                                           std::index_sequence<I...>, TypeList<A...>,
                                           Before&&... before) {
  [[maybe_unused]] std::tuple<Arg<A>...> args{
      MakeArg<A>(L, first + static_cast<int>(I), static_cast<int>(I) + 1, top)...};
  if constexpr (std::is_void_v<R>) {
    std::invoke(function, std::forward<Before>(before)..., std::get<I>(args).Pass()...);
    return 0;
  } else {
    return PushResult<R>(
        L, std::invoke(function, std::forward<Before>(before)..., std::get<I>(args).Pass()...));
  }
}

template <class... A, std::size_t... I>
bool ArgsMatch([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, TypeList<A...>,
               std::index_sequence<I...>) {
  return (Arg<A>::Is(L, first + static_cast<int>(I)) && ...);
}

template <class R, class L>
struct SignatureFromList;
template <class R, class... A>
struct SignatureFromList<R, TypeList<A...>> : SignatureOf<R, A...> {};

[[noreturn]] void ThrowTooManyArguments(int arity, int count);

// One C++ callable behind a script-visible name. Arguments start at `first`
// (2 for methods, whose object sits at 1).
class Overload {
 public:
  virtual ~Overload() = default;
  virtual int Arity() const = 0;
  virtual bool Matches(lua_State* L, int first) const = 0;
  int Invoke(lua_State* L, int first) const { return Invoke(L, first, lua_gettop(L)); }
  virtual int Invoke(lua_State* L, int first, int top) const = 0;
  // The script-visible parameters (without the object of a method) and result.
  virtual SignatureInfo Describe() const = 0;
  // The Lua function that calls this overload alone, with no resolution among overloads;
  // upvalue 1 is the overload.
  virtual lua_CFunction Direct() const = 0;

  // What errors name: "Class.member".
  const char* member() const { return member_; }
  void set_member(const char* member) { member_ = member; }

 private:
  const char* member_ = "";
};

// The entry point of a member with one overload: the arity check and the call, nothing
// virtual and no search. Every C++ object of the call is gone when lua_error runs.
template <class O, int kFirst>
int DirectEntry(lua_State* L) {
  const auto& overload = *static_cast<const O*>(lua_touserdata(L, lua_upvalueindex(1)));
  const int top = lua_gettop(L);
  int results = 0;
  const bool done = RunEntryInline(
      L, overload.member(), top,
      [&] {
        if (top - kFirst + 1 > O::kArity) ThrowTooManyArguments(O::kArity, top - kFirst + 1);
        return overload.Invoke(L, kFirst, top);
      },
      results);
  if (!done) return lua_error(L);
  return results;
}

template <class F>
class FunctionOverload final : public Overload {
 public:
  using Args = typename Signature<F>::Args;
  using Indices = std::make_index_sequence<Args::kSize>;
  static constexpr int kArity = static_cast<int>(Args::kSize);
  explicit FunctionOverload(F function) : function_(std::move(function)) {}

  int Arity() const override { return kArity; }
  bool Matches(lua_State* L, int first) const override {
    return ArgsMatch(L, first, Args{}, Indices{});
  }
  using Overload::Invoke;
  int Invoke(lua_State* L, int first, int top) const override {
    return CallWith<typename Signature<F>::Result>(L, first, top, function_, Indices{}, Args{});
  }
  SignatureInfo Describe() const override {
    return SignatureFromList<typename Signature<F>::Result, Args>::Get();
  }
  lua_CFunction Direct() const override { return &DirectEntry<FunctionOverload, 1>; }

 private:
  F function_;
};

template <class F>
class MethodOverload final : public Overload {
 public:
  using Shape = MethodShape<F>;
  using Args = typename Shape::Args;
  using Indices = std::make_index_sequence<Args::kSize>;
  static constexpr int kArity = static_cast<int>(Args::kSize);
  explicit MethodOverload(F function) : function_(std::move(function)) {}

  int Arity() const override { return kArity; }
  bool Matches(lua_State* L, int first) const override {
    return Arg<typename SelfArg<typename Shape::Self>::Object&>::Is(L, 1) &&
           ArgsMatch(L, first, Args{}, Indices{});
  }
  using Overload::Invoke;
  int Invoke(lua_State* L, int first, int top) const override {
    SelfArg<typename Shape::Self> self(L);
    return CallWith<typename Signature<F>::Result>(L, first, top, function_, Indices{}, Args{},
                                                   self.Pass());
  }
  SignatureInfo Describe() const override {
    return SignatureFromList<typename Signature<F>::Result, Args>::Get();
  }
  lua_CFunction Direct() const override { return &DirectEntry<MethodOverload, 2>; }

 private:
  F function_;
};

}  // namespace qorvale::lua::detail
