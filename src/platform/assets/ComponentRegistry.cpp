/*
 * Converts JSON field values to the types that component setters take, and keeps the table of
 * component types with their factories and setters. A setter receives a component and a FieldValue
 * and calls the reader it needs, which checks the shape before converting. Bad values raise
 * AssetError, while mistakes in registration raise std::logic_error.
 */
#include "platform/assets/ComponentRegistry.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/assets/Json.h"
#include "platform/engine/Engine.h"
#include "platform/ui/Widgets.h"

namespace qorvale::platform {

std::string FieldValue::AsString() const {
  return json_input::String(value_, "the value");
}

bool FieldValue::AsBool() const {
  if (!value_.is_boolean()) {
    throw AssetError("the value must be true or false");
  }
  return value_.get<bool>();
}

std::int32_t FieldValue::AsInt() const {
  const auto fail = [] { throw AssetError("the value must be a whole number of 32 bits"); };
  if (value_.is_number_integer()) {
    // Unsigned values are compared as 64-bit unsigned first. Read as signed, 18446744073709551615
    // would become -1 and pass the range check.
    if (value_.is_number_unsigned()) {
      const auto n = value_.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        fail();
      }
      return static_cast<std::int32_t>(n);
    }
    const auto n = value_.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() ||
        n > std::numeric_limits<std::int32_t>::max()) {
      fail();
    }
    return static_cast<std::int32_t>(n);
  }
  // Numbers written with a fraction or exponent end here too, so 4.0 is refused although its value
  // is whole.
  fail();
  return 0;
}

float FieldValue::AsFloat() const {
  if (!value_.is_number()) {
    throw AssetError("the value must be a number");
  }
  const double number = value_.get<double>();
  // The range is checked in double, because converting a value beyond float's range is undefined;
  // 1e39 is refused, as the largest float is about 3.4e38.
  if (std::abs(number) > std::numeric_limits<float>::max()) {
    throw AssetError("the value is out of range for a 32-bit float");
  }
  return static_cast<float>(number);
}

Vector3 FieldValue::AsVector3() const {
  return json_input::Vector(value_, "the value");
}

Color FieldValue::AsColor() const {
  // Only an array of exactly four elements asks for 4 numbers; every other value asks for 3.
  const std::size_t count = value_.is_array() && value_.size() == 4 ? 4 : 3;
  std::vector<float> n;
  try {
    n = json_input::Numbers(value_, count, "the value");
  } catch (const AssetError&) {
    throw AssetError("the value must be a colour: an array of 3 or 4 numbers from 0 to 1");
  }
  for (const float channel : n) {
    if (channel < 0 || channel > 1) {
      throw AssetError("the value must be a colour: an array of 3 or 4 numbers from 0 to 1");
    }
  }
  // Without a fourth number the colour is opaque: [1, 0, 0] becomes 1, 0, 0, 1.
  return {n[0], n[1], n[2], count == 4 ? n[3] : 1.0f};
}

SceneObject* FieldValue::AsObject() const {
  if (value_.is_null()) {
    return nullptr;
  }
  // end() stands for every wrong shape here, including an object with further keys beside "ref",
  // so one test below covers them all.
  const auto ref = value_.is_object() && value_.size() == 1 ? value_.find("ref") : value_.end();
  if (ref == value_.end() || !ref->is_string()) {
    throw AssetError("the value must be an object reference {\"ref\": \"path\"}");
  }
  const auto& path = ref->get_ref<const std::string&>();
  // An empty lookup function counts as one that finds nothing, instead of being called and
  // throwing std::bad_function_call.
  SceneObject* object = objects_ ? objects_(path) : nullptr;
  if (object == nullptr) {
    throw AssetError("the reference names no object '" + path + "' of this template");
  }
  return object;
}

// Reading "ref" cannot fail here: AsComponent calls this only after AsObject has returned an
// object, and so has checked the reference.
void FieldValue::MissingComponent() const {
  throw AssetError("the object '" + value_.at("ref").get<std::string>() +
                   "' has no component of the type this field needs");
}

// The pointer stays valid while more types are registered, because a std::map does not move its
// elements.
const ComponentRegistry::ComponentType* ComponentRegistry::Find(std::string_view typeName) const {
  const auto it = types_.find(typeName);
  return it != types_.end() ? &it->second : nullptr;
}

std::vector<std::string> ComponentRegistry::typeNames() const {
  std::vector<std::string> names;
  names.reserve(types_.size());
  for (const auto& [name, type] : types_) {
    names.push_back(name);
  }
  return names;
}

// The returned reference is kept as a pointer by Registration, so types_ must remain a container
// whose elements stay in place.
ComponentRegistry::ComponentType& ComponentRegistry::Add(
    const std::string& typeName, std::function<Component*(SceneObject&)> create) {
  if (typeName.empty()) {
    throw std::logic_error("a component type needs a name");
  }
  // try_emplace leaves an existing type untouched, so a duplicate name throws without damaging the
  // first registration.
  auto [it, added] = types_.try_emplace(typeName);
  if (!added) {
    throw std::logic_error("component type '" + typeName + "' is registered twice");
  }
  it->second.name = typeName;
  it->second.create = std::move(create);
  return it->second;
}

void ComponentRegistry::AddField(ComponentType& type, const std::string& name, Setter setter) {
  if (!type.fields.try_emplace(name, std::move(setter)).second) {
    throw std::logic_error("component type '" + type.name + "' has two fields named '" + name +
                           "'");
  }
}

// Call this once per registry: a second call throws at "Camera", which is taken by then.
void RegisterPlatformComponents(ComponentRegistry& registry) {
  registry.Register<Camera>("Camera");
  registry.Register<Text>("Text")
      .Field("text", [](Text& c, const FieldValue& v) { c.set_text(v.AsString()); })
      .Field("color", [](Text& c, const FieldValue& v) { c.set_color(v.AsColor()); });
  registry.Register<Image>("Image").Field(
      "color", [](Image& c, const FieldValue& v) { c.set_color(v.AsColor()); });
  registry.Register<RawImage>("RawImage").Field("texture", [](RawImage& c, const FieldValue& v) {
    c.set_texture(v.AsString());
  });
  registry.Register<Slider>("Slider").Field(
      "value", [](Slider& c, const FieldValue& v) { c.set_value(v.AsFloat()); });
  registry.Register<Button>("Button");
}

}  // namespace qorvale::platform
