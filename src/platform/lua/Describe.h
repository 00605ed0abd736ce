#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/lua/Convert.h"

// The script-facing type of a C++ parameter or result, worked out at compile time from the
// same conversion the call uses, so that the generated reference cannot drift from the
// bindings.
namespace qorvale::lua {

class FunctionRef;

namespace detail {

struct ScriptType {
  enum class Kind : std::uint8_t { kNone, kPlain, kClass, kEnum };
  Kind kind = Kind::kNone;  // kNone: no value (a void result)
  const char* name = "";    // kPlain: the name; kClass/kEnum: used when not registered
  std::size_t (*type_id)() = nullptr;
  bool nilable = false;
  bool omittable = false;  // a trailing std::optional: the argument may be left out

  constexpr ScriptType Nilable() const {
    ScriptType copy = *this;
    copy.nilable = true;
    return copy;
  }
};

constexpr ScriptType Plain(const char* name) {
  return {ScriptType::Kind::kPlain, name, nullptr, false};
}

// A converter may name its script type with `static constexpr const char* kScriptType`;
// one that does not is shown as "any".
template <class C, class = void>
struct ConverterName {
  static constexpr const char* kName = "any";
};
template <class C>
struct ConverterName<C, std::void_t<decltype(C::kScriptType)>> {
  static constexpr const char* kName = C::kScriptType;
};

template <class T>
struct ScriptTypeOf {
  static constexpr ScriptType Get() { return Plain(ConverterName<Converter<T>>::kName); }
};

template <class T>
constexpr ScriptType TypeOfValue() {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<V>) {
    return {};
  } else if constexpr (std::is_same_v<V, bool>) {
    return Plain("boolean");
  } else if constexpr (std::is_integral_v<V>) {
    return Plain("integer");
  } else if constexpr (std::is_floating_point_v<V>) {
    return Plain("number");
  } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view> ||
                       std::is_same_v<V, const char*> || std::is_array_v<V>) {
    return Plain("string");
  } else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
    return Plain("bytes");
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    return Plain("nil");
  } else if constexpr (std::is_same_v<V, FunctionRef>) {
    return Plain("function").Nilable();
  } else if constexpr (std::is_same_v<V, platform::Vector3>) {
    return Plain("Vector3");
  } else if constexpr (std::is_same_v<V, platform::Quaternion>) {
    return Plain("Quaternion");
  } else if constexpr (std::is_same_v<V, platform::Color>) {
    return Plain("Color");
  } else if constexpr (std::is_same_v<V, platform::Rect>) {
    return Plain("Rect");
  } else if constexpr (std::is_same_v<V, platform::Vector2>) {
    return Plain("Vector2");
  } else if constexpr (std::is_same_v<V, platform::Vector4>) {
    return Plain("Vector4");
  } else if constexpr (std::is_enum_v<V>) {
    return {ScriptType::Kind::kEnum, "integer", &TypeId<V>, false};
  } else if constexpr (kIsObject<V>) {  // a reference: never nil
    return {ScriptType::Kind::kClass, "any", &TypeId<std::remove_cv_t<V>>, false};
  } else {
    return ScriptTypeOf<V>::Get();
  }
}

template <class T>
struct ScriptTypeOf<std::optional<T>> {
  static constexpr ScriptType Get() {
    ScriptType type = TypeOfValue<T>().Nilable();
    type.omittable = true;
    return type;
  }
};
template <class T>
requires kIsObject<T>
struct ScriptTypeOf<T*> {
  static constexpr ScriptType Get() { return TypeOfValue<T>().Nilable(); }
};
template <class T>
requires kIsObject<T>
struct ScriptTypeOf<std::shared_ptr<T>> {
  static constexpr ScriptType Get() { return TypeOfValue<T>().Nilable(); }
};
template <class T>
requires kIsObject<T>
struct ScriptTypeOf<platform::Ref<T>> {
  static constexpr ScriptType Get() { return TypeOfValue<T>().Nilable(); }
};

// The parameter and result types of one overload, in static storage.
struct SignatureInfo {
  std::span<const ScriptType> params;
  ScriptType result;
};

template <class R, class... A>
struct SignatureOf {
  static constexpr std::array<ScriptType, sizeof...(A)> kParams{TypeOfValue<A>()...};
  static constexpr SignatureInfo Get() { return {kParams, TypeOfValue<R>()}; }
};

}  // namespace detail
}  // namespace qorvale::lua
