#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/lua/LuaApi.h"
#include "platform/lua/LuaError.h"

namespace qorvale::lua {

// A small number per C++ type, used to find a type's registration in a state
// without hashing.
namespace detail {
inline std::size_t NextTypeId() {
  static std::atomic<std::size_t> next{0};
  return next++;
}
}  // namespace detail

template <class T>
std::size_t TypeId() {
  static const std::size_t id = detail::NextTypeId();
  return id;
}

// Value conversion between C++ and the Lua stack. Push leaves exactly one value;
// Get throws TypeError on a value of the wrong type or range; Is tells whether Get
// would accept the value (overload resolution uses it).
template <class T, class Enable = void>
struct Convert;

template <class T>
using Converter = Convert<std::remove_cvref_t<T>>;

template <class... A>
int Push([[maybe_unused]] lua_State* L, const A&... values) {
  (Converter<A>::Push(L, values), ...);
  return static_cast<int>(sizeof...(A));
}

namespace detail {

// The script-facing name of the value's type: the registered class or enumeration
// name for our userdata, "no value" for a missing argument, else the Lua type name.
std::string DescribeValue(lua_State* L, int index);
[[noreturn]] void ThrowExpected(lua_State* L, int index, std::string_view expected);
[[noreturn]] void ThrowNotIntegral(lua_State* L, int index, std::string_view range);
// An integral number in [lo, hi).
bool IsIntegral(lua_State* L, int index, double lo, double hi);
std::string ToStringValue(lua_State* L, int index);

// Engine objects travel as userdata holding a weak reference. `owning` makes the
// userdata keep the object alive (objects created by scripts).
void PushObject(lua_State* L, const platform::Object* object, std::size_t static_type, bool owning);
// An object reference whose object is gone.
class DestroyedError : public TypeError {
 public:
  using TypeError::TypeError;
};

struct ClassInfo;

// The live object behind the value: nullptr for nil; TypeError naming the expected
// class for a value that is no object reference, and DestroyedError ("attempt to use
// a destroyed <Type>") for a dead one. `found` receives the class scripts see it as.
std::shared_ptr<platform::Object> LockObject(lua_State* L, int index, std::size_t expected_type,
                                             const ClassInfo** found = nullptr);
// Whether the class or one of its registered bases is the C++ type `type_id`.
bool IsA(const ClassInfo* info, std::size_t type_id);
// kAlive/kDead/kNil for object references, kOther for anything else.
enum class ObjectState { kNil, kAlive, kDead, kOther };
ObjectState PeekObject(lua_State* L, int index, platform::Object** object);
[[noreturn]] void ThrowWrongClass(lua_State* L, int index, std::size_t type_id);

void PushEnum(lua_State* L, std::size_t type_id, std::int64_t value);
std::int64_t GetEnum(lua_State* L, int index, std::size_t type_id);
bool IsEnum(lua_State* L, int index, std::size_t type_id);

// Vector3, Quaternion, Color, Rect, Vector2 and Vector4: tables of float fields
// carrying the metatable of the base script's value type.
enum class ValueType { kVector3, kQuaternion, kColor, kRect, kVector2, kVector4 };
inline constexpr int kValueTypeCount = 6;
void PushValueType(lua_State* L, ValueType type, const float* fields);
void GetValueType(lua_State* L, int index, ValueType type, float* fields);
bool IsValueType(lua_State* L, int index, ValueType type);

inline bool IsNil(lua_State* L, int index) {
  return lua_type(L, index) <= LUA_TNIL;
}

}  // namespace detail

template <>
struct Convert<bool> {
  static void Push(lua_State* L, bool value) { lua_pushboolean(L, value ? 1 : 0); }
  static bool Get(lua_State* L, int index) {
    if (!Is(L, index)) detail::ThrowExpected(L, index, "boolean");
    return lua_toboolean(L, index) != 0;
  }
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TBOOLEAN; }
};

template <class I>
struct Convert<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr int kDigits = std::numeric_limits<I>::digits;
  static constexpr double kHi = static_cast<double>(std::uint64_t{1} << (kDigits - 1)) * 2.0;
  static constexpr double kLo = std::is_signed_v<I> ? -kHi : 0.0;

  static void Push(lua_State* L, I value) { lua_pushnumber(L, static_cast<lua_Number>(value)); }
  [[gnu::always_inline]] static I Get(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TNUMBER) {
      const double d = lua_tonumber(L, index);
      if (Fits(d)) return static_cast<I>(d);
    }
    Fail(L, index);
  }
  static bool Is(lua_State* L, int index) { return detail::IsIntegral(L, index, kLo, kHi); }

 private:
  // Integral and in range; false for NaN. Below 64 bits the round trip through int64
  // tells integral numbers apart without a call to floor.
  static bool Fits(double d) {
    if (!(d >= kLo && d < kHi)) return false;
    if constexpr (kDigits < 64) {
      return static_cast<double>(static_cast<std::int64_t>(d)) == d;
    } else {
      return d == std::floor(d);
    }
  }

  // Out of line, so that building the message costs the conversion nothing.
  [[noreturn, gnu::cold, gnu::noinline]] static void Fail(lua_State* L, int index) {
    detail::ThrowNotIntegral(L, index, Range());
  }
  static std::string Range() {
    return std::to_string(std::numeric_limits<I>::min()) + ".." +
           std::to_string(std::numeric_limits<I>::max());
  }
};

template <class F>
struct Convert<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static void Push(lua_State* L, F value) { lua_pushnumber(L, static_cast<lua_Number>(value)); }
  [[gnu::always_inline]] static F Get(lua_State* L, int index) {
    if (!Is(L, index)) detail::ThrowExpected(L, index, "number");
    return static_cast<F>(lua_tonumber(L, index));
  }
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TNUMBER; }
};

template <>
struct Convert<std::string> {
  static void Push(lua_State* L, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
  }
  // Numbers are accepted and formatted as Lua formats them.
  static std::string Get(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING) {
      std::size_t size = 0;
      const char* data = lua_tolstring(L, index, &size);
      return std::string(data, size);
    }
    if (lua_type(L, index) == LUA_TNUMBER) return detail::ToStringValue(L, index);
    detail::ThrowExpected(L, index, "string");
  }
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING; }
};

// A view of a Lua string on the stack; valid while the value stays there, which
// holds for the arguments of a call.
template <>
struct Convert<std::string_view> {
  static void Push(lua_State* L, std::string_view value) {
    lua_pushlstring(L, value.data(), value.size());
  }
  static std::string_view Get(lua_State* L, int index) {
    if (!Is(L, index)) detail::ThrowExpected(L, index, "string");
    std::size_t size = 0;
    const char* data = lua_tolstring(L, index, &size);
    return {data, size};
  }
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING; }
};

template <>
struct Convert<const char*> {
  static void Push(lua_State* L, const char* value) {
    if (value == nullptr) {
      lua_pushnil(L);
    } else {
      lua_pushstring(L, value);
    }
  }
};

template <std::size_t N>
struct Convert<char[N]> {
  static void Push(lua_State* L, const char (&value)[N]) { lua_pushstring(L, value); }
};

// Byte buffers travel as Lua strings of the same bytes, zeros included.
template <>
struct Convert<std::vector<std::uint8_t>> {
  static void Push(lua_State* L, const std::vector<std::uint8_t>& bytes) {
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  static std::vector<std::uint8_t> Get(lua_State* L, int index) {
    if (!Is(L, index)) detail::ThrowExpected(L, index, "byte string");
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(lua_tolstring(L, index, &size));
    return std::vector<std::uint8_t>(data, data + size);
  }
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING; }
};

template <>
struct Convert<std::nullptr_t> {
  static void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
  static std::nullptr_t Get(lua_State* L, int index) {
    if (!Is(L, index)) detail::ThrowExpected(L, index, "nil");
    return nullptr;
  }
  static bool Is(lua_State* L, int index) { return detail::IsNil(L, index); }
};

template <class T>
struct Convert<std::optional<T>> {
  static void Push(lua_State* L, const std::optional<T>& value) {
    if (value) {
      Converter<T>::Push(L, *value);
    } else {
      lua_pushnil(L);
    }
  }
  static std::optional<T> Get(lua_State* L, int index) {
    if (detail::IsNil(L, index)) return std::nullopt;
    return Converter<T>::Get(L, index);
  }
  static bool Is(lua_State* L, int index) {
    return detail::IsNil(L, index) || Converter<T>::Is(L, index);
  }
};

// Registered enumerations (State::Enum) travel as boxed values; Get also takes an
// integral number.
template <class E>
struct Convert<E, std::enable_if_t<std::is_enum_v<E>>> {
  static void Push(lua_State* L, E value) {
    detail::PushEnum(L, TypeId<E>(), static_cast<std::int64_t>(value));
  }
  static E Get(lua_State* L, int index) {
    return static_cast<E>(detail::GetEnum(L, index, TypeId<E>()));
  }
  static bool Is(lua_State* L, int index) { return detail::IsEnum(L, index, TypeId<E>()); }
};

template <class T>
inline constexpr bool kIsObject = std::is_base_of_v<platform::Object, std::remove_cv_t<T>>;

template <class T>
struct Convert<T*, std::enable_if_t<kIsObject<T>>> {
  using Class = std::remove_cv_t<T>;
  static void Push(lua_State* L, const T* object) {
    detail::PushObject(L, object, TypeId<Class>(), false);
  }
  // The object is not kept alive; argument passing keeps it (see Callable.h).
  static T* Get(lua_State* L, int index) {
    return Cast(L, index, detail::LockObject(L, index, TypeId<Class>()));
  }
  static bool Is(lua_State* L, int index) {
    platform::Object* object = nullptr;
    switch (detail::PeekObject(L, index, &object)) {
      case detail::ObjectState::kNil:
      case detail::ObjectState::kDead:  // Get reports the dead object, a clearer error
        return true;
      case detail::ObjectState::kAlive:
        return dynamic_cast<T*>(object) != nullptr;
      case detail::ObjectState::kOther:
        break;
    }
    return false;
  }
  // `info`, the object's class, spares the dynamic_cast when its registered bases show
  // the object is a T.
  static T* Cast(lua_State* L, int index, const std::shared_ptr<platform::Object>& object,
                 const detail::ClassInfo* info = nullptr) {
    if (!object) return nullptr;
    if constexpr (requires(platform::Object * base) { static_cast<T*>(base); }) {
      if (info != nullptr && detail::IsA(info, TypeId<Class>()))
        return static_cast<T*>(object.get());
    }
    T* typed = dynamic_cast<T*>(object.get());
    if (typed == nullptr) detail::ThrowWrongClass(L, index, TypeId<Class>());
    return typed;
  }
};

template <class T>
struct Convert<platform::Ref<T>, std::enable_if_t<kIsObject<T>>> {
  static void Push(lua_State* L, const platform::Ref<T>& ref) { Convert<T*>::Push(L, ref.Get()); }
  static platform::Ref<T> Get(lua_State* L, int index) { return Convert<T*>::Get(L, index); }
  static bool Is(lua_State* L, int index) { return Convert<T*>::Is(L, index); }
};

// A shared pointer handed to scripts is owned by the script value from then on.
template <class T>
struct Convert<std::shared_ptr<T>, std::enable_if_t<kIsObject<T>>> {
  static void Push(lua_State* L, const std::shared_ptr<T>& object) {
    detail::PushObject(L, object.get(), TypeId<std::remove_cv_t<T>>(), true);
  }
  static std::shared_ptr<T> Get(lua_State* L, int index) {
    auto object = detail::LockObject(L, index, TypeId<std::remove_cv_t<T>>());
    T* typed = Convert<T*>::Cast(L, index, object);
    return std::shared_ptr<T>(object, typed);
  }
  static bool Is(lua_State* L, int index) { return Convert<T*>::Is(L, index); }
};

template <class V, detail::ValueType kType, std::size_t kFields>
struct ValueTypeConvert {
  static_assert(sizeof(V) == kFields * sizeof(float));
  static void Push(lua_State* L, const V& value) {
    float fields[kFields];
    std::memcpy(fields, &value, sizeof fields);
    detail::PushValueType(L, kType, fields);
  }
  static V Get(lua_State* L, int index) {
    float fields[kFields];
    detail::GetValueType(L, index, kType, fields);
    V value;
    std::memcpy(&value, fields, sizeof fields);
    return value;
  }
  static bool Is(lua_State* L, int index) { return detail::IsValueType(L, index, kType); }
};

template <>
struct Convert<platform::Vector3>
    : ValueTypeConvert<platform::Vector3, detail::ValueType::kVector3, 3> {};
template <>
struct Convert<platform::Quaternion>
    : ValueTypeConvert<platform::Quaternion, detail::ValueType::kQuaternion, 4> {};
template <>
struct Convert<platform::Color> : ValueTypeConvert<platform::Color, detail::ValueType::kColor, 4> {
};
template <>
struct Convert<platform::Rect> : ValueTypeConvert<platform::Rect, detail::ValueType::kRect, 4> {};
template <>
struct Convert<platform::Vector2>
    : ValueTypeConvert<platform::Vector2, detail::ValueType::kVector2, 2> {};
template <>
struct Convert<platform::Vector4>
    : ValueTypeConvert<platform::Vector4, detail::ValueType::kVector4, 4> {};

class FunctionRef;

// Functions travel as counted handles; nil is the none handle.
template <>
struct Convert<FunctionRef> {
  static void Push(lua_State* L, const FunctionRef& function);
  static FunctionRef Get(lua_State* L, int index);
  static bool Is(lua_State* L, int index);
};

}  // namespace qorvale::lua
