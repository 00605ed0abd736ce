#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets/Assets.h"
#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/SceneObject.h"

namespace qorvale::platform {

// One field value of a component description in a template, read as the type the field's
// setter wants. Each reader throws AssetError ("must be a string", ...) when the value has
// another shape; the template names the object, component and field around that message.
class FieldValue {
 public:
  // Finds an object of the instance being built by its template path; null when none.
  using ObjectLookup = std::function<SceneObject*(std::string_view path)>;

  FieldValue(const nlohmann::json& value, const ObjectLookup& objects)
      : value_(value), objects_(objects) {}

  std::string AsString() const;
  bool AsBool() const;
  // A whole number in the range of a 32-bit signed integer.
  std::int32_t AsInt() const;
  float AsFloat() const;
  Vector3 AsVector3() const;  // [x, y, z]
  Color AsColor() const;      // [r, g, b] or [r, g, b, a], each from 0 to 1
  // Another object of the same template: {"ref": "Panel/Btn_Ok"}, a path of object names
  // below the template's root ("" is the root itself); in a scene the path starts with the
  // name of one of the scene's root objects. JSON null gives null.
  SceneObject* AsObject() const;
  // A component of type T on the object AsObject() names (null for JSON null).
  template <class T>
  T* AsComponent() const {
    SceneObject* object = AsObject();
    if (object == nullptr) {
      return nullptr;
    }
    T* component = object->GetComponent<T>();
    if (component == nullptr) {
      MissingComponent();
    }
    return component;
  }
  const nlohmann::json& json() const { return value_; }

 private:
  [[noreturn]] void MissingComponent() const;

  const nlohmann::json& value_;
  const ObjectLookup& objects_;
};

// Component types that templates and scenes may name: a type name, a factory that adds the
// component to an object, and one setter per public field. Every platform component is
// registered by RegisterPlatformComponents; the shell registers its own components from its
// set-up code, before it loads a template that uses them:
//
//   registry.Register<LuaDataComp>("LuaDataComp")
//       .Field("UID", [](LuaDataComp& c, const FieldValue& v) { c.UID = v.AsString(); })
//       .Field("ID", [](LuaDataComp& c, const FieldValue& v) { c.ID = v.AsInt(); });
class ComponentRegistry {
 public:
  using Setter = std::function<void(Component&, const FieldValue&)>;

  struct ComponentType {
    std::string name;
    std::function<Component*(SceneObject&)> create;
    std::map<std::string, Setter, std::less<>> fields;
  };

  template <class T>
  class Registration {
   public:
    explicit Registration(ComponentType& type) : type_(&type) {}
    // Throws std::logic_error when the type already has a field of that name.
    Registration& Field(const std::string& name, std::function<void(T&, const FieldValue&)> set) {
      AddField(*type_, name, [set = std::move(set)](Component& component, const FieldValue& v) {
        set(static_cast<T&>(component), v);
      });
      return *this;
    }

   private:
    ComponentType* type_;
  };

  // Throws std::logic_error when the name is taken.
  template <class T>
  requires std::derived_from<T, Component> && std::default_initializable<T> Registration<T>
  Register(const std::string& typeName) {
    ComponentType& type =
        Add(typeName, [](SceneObject& object) -> Component* { return object.AddComponent<T>(); });
    return Registration<T>(type);
  }

  const ComponentType* Find(std::string_view typeName) const;
  std::vector<std::string> typeNames() const;

 private:
  ComponentType& Add(const std::string& typeName, std::function<Component*(SceneObject&)> create);
  static void AddField(ComponentType& type, const std::string& name, Setter setter);

  std::map<std::string, ComponentType, std::less<>> types_;
};

// The camera and the widgets.
void RegisterPlatformComponents(ComponentRegistry& registry);

}  // namespace qorvale::platform
