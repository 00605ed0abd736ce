/*
 * Gives Lua scripts component lookup and creation on scene objects, along with the geometry
 * members of transforms and cameras. Convert turns a script's class table or type name into a
 * ComponentType, the lookup helpers test live components against it with Matches, and a
 * ComponentList goes back to the script as a Lua array. Lookups called on a component are
 * forwarded to its scene object, so both classes share the same helpers. RegisterScene adds all of
 * this to the state, and the AddComponent binding keeps the component registry's address for later
 * calls.
 */
#include "platform/lua/SceneBindings.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/Transform.h"
#include "platform/lua/Internal.h"
#include "platform/lua/RayValue.h"

namespace qorvale::platform::engine {

namespace {

// The type a script asks components by: a registered class or a type name. A name
// without a registered class matches components whose TypeName is that name.
struct ComponentType {
  // Null when the name has no registered class, which makes Matches compare names instead.
  const lua::detail::ClassInfo* info = nullptr;
  std::string name;

  bool Matches(const Component& component) const {
    // A registered class decides through its own is_instance check, and the name is then ignored.
    // A class registered without instances has no such check and is compared by name, like an
    // unregistered one.
    if (info != nullptr && info->is_instance != nullptr) {
      return info->is_instance(&component);
    }
    return name == component.TypeName();
  }
};

// A type of its own, so that it can have its own Convert specialization. The pointers are
// borrowed: the list neither owns the components nor keeps them alive.
struct ComponentList {
  std::vector<Component*> items;
};

}  // namespace

}  // namespace qorvale::platform::engine

namespace qorvale::lua {

template <>
struct Convert<platform::engine::ComponentType> {
  static constexpr const char* kScriptType = "table|string";
  static platform::engine::ComponentType Get(lua_State* L, int index) {
    // lua_type is used because lua_isstring would also accept numbers; a number therefore ends in
    // the error below.
    if (lua_type(L, index) == LUA_TSTRING) {
      std::string name = lua_tostring(L, index);
      // Braced initializers are evaluated left to right, so FindClass reads the name before it is
      // moved from. A name without a class is no error here; it only leaves info null.
      return {detail::RegistryOf(L).FindClass(name), std::move(name)};
    }
    const detail::TypeInfo* info = lua_istable(L, index) ? detail::TypeOf(L, index) : nullptr;
    // Enumerations are described by a TypeInfo too, so a non-null result is not enough: an
    // enumeration such as Space must be refused. The kind check is also what makes the static_cast
    // below valid.
    if (info == nullptr || info->kind != detail::TypeInfo::Kind::kClass) {
      detail::ThrowExpected(L, index, "component type (a class or its name)");
    }
    // The name is filled in for a class table as well, because AddComponent looks the type up by
    // name and never uses info.
    return {static_cast<const detail::ClassInfo*>(info), info->name};
  }
  // Has to accept the same values as Get, but answers instead of throwing. Any string passes, even
  // one that names no registered class.
  static bool Is(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING) return true;
    const detail::TypeInfo* info = lua_istable(L, index) ? detail::TypeOf(L, index) : nullptr;
    return info != nullptr && info->kind == detail::TypeInfo::Kind::kClass;
  }
};

// A sequence from 1, as scripts iterate it with ipairs or #.
template <>
struct Convert<platform::engine::ComponentList> {
  static constexpr const char* kScriptType = "Component[]";
  static void Push(lua_State* L, const platform::engine::ComponentList& list) {
    // An empty list still yields a table, not nil, so scripts can loop over the result without
    // checking it first.
    lua_createtable(L, static_cast<int>(list.items.size()), 0);
    int n = 0;
    for (platform::Component* component : list.items) {
      Convert<platform::Component*>::Push(L, component);
      // lua_rawseti pops the component just pushed, which leaves the table on top for the next
      // round. The increment comes first, so items[0] lands at index 1.
      lua_rawseti(L, -2, ++n);
    }
  }
};

}  // namespace qorvale::lua

namespace qorvale::platform::engine {

namespace {

// Returns the first match in the order of components(), or null when there is none. Components
// marked destroyed are passed over even while the object still lists them.
Component* GetComponent(const SceneObject& object, const ComponentType& type) {
  for (const auto& component : object.components()) {
    if (!component->destroyed() && type.Matches(*component)) {
      return component.get();
    }
  }
  return nullptr;
}

ComponentList GetComponents(const SceneObject& object, const ComponentType& type) {
  ComponentList list;
  for (const auto& component : object.components()) {
    if (!component->destroyed() && type.Matches(*component)) {
      list.items.push_back(component.get());
    }
  }
  return list;
}

// Depth first, this object before its children; inactive objects only when asked.
void CollectInChildren(const SceneObject& object, const ComponentType& type, bool includeInactive,
                       ComponentList& list) {
  // Returning here skips the whole subtree, not just this object. The test also covers the object
  // the search starts from, so a search from an inactive one finds nothing unless includeInactive
  // is set.
  if (!includeInactive && !object.activeInHierarchy()) {
    return;
  }
  for (Component* component : GetComponents(object, type).items) {
    list.items.push_back(component);
  }
  // For an object A with children B and D, where B has a child C, the matches come out in the
  // order A, B, C, D.
  for (const Transform* child : object.transform()->children()) {
    CollectInChildren(*child->gameObject(), type, includeInactive, list);
  }
}

ComponentList GetComponentsInChildren(const SceneObject& object, const ComponentType& type,
                                      bool includeInactive) {
  ComponentList list;
  CollectInChildren(object, type, includeInactive, list);
  return list;
}

// Takes the front of the depth-first list, so the object's own components win over those of its
// descendants. The whole active subtree is walked even when the first object already matches.
Component* GetComponentInChildren(const SceneObject& object, const ComponentType& type) {
  const ComponentList list = GetComponentsInChildren(object, type, false);
  return list.items.empty() ? nullptr : list.items.front();
}

Component* AddComponent(const ComponentRegistry& components, SceneObject& object,
                        const ComponentType& type) {
  // Only the name counts here. A class that scripts can see but that the component registry does
  // not list under that name ends in the error below.
  const ComponentRegistry::ComponentType* known = components.Find(type.name);
  if (known == nullptr) {
    throw std::runtime_error("'" + type.name + "' is no component type that can be added");
  }
  return known->create(object);
}

// The AddComponent lambda copies this pointer and follows it on each script call, long after this
// function has returned.
void AddComponentMembers(lua::State& state, const ComponentRegistry* components) {
  state.Class<SceneObject>("SceneObject")
      .Property(
          "layer", [](SceneObject& o) { return o.layer(); },
          [](SceneObject& o, int layer) { o.set_layer(layer); })
      .Method("CompareTag", [](SceneObject& o, const std::string& tag) { return o.tag() == tag; })
      .Method("GetComponent", &GetComponent)
      .Method("GetComponents", &GetComponents)
      .Method("GetComponentInChildren", &GetComponentInChildren)
      .Method(
          "GetComponentsInChildren",
          [](SceneObject& o, const ComponentType& type) {
            // The form without a flag leaves inactive objects out; the overload after it takes the
            // flag from the script.
            return GetComponentsInChildren(o, type, false);
          },
          &GetComponentsInChildren)
      .Method("AddComponent", [components](SceneObject& o, const ComponentType& type) {
        return AddComponent(*components, o, type);
      });

  state.Class<Component>("Component")
      .Property("tag", [](Component& c) { return c.gameObject()->tag(); })
      .Method("CompareTag",
              [](Component& c, const std::string& tag) { return c.gameObject()->tag() == tag; })
      .Method("GetComponent",
              [](Component& c, const ComponentType& type) {
                // The search covers the owner's whole component list, so the component it was
                // called on can itself be the result.
                return GetComponent(*c.gameObject(), type);
              })
      .Method("GetComponents",
              [](Component& c, const ComponentType& type) {
                return GetComponents(*c.gameObject(), type);
              })
      .Method("GetComponentInChildren",
              [](Component& c, const ComponentType& type) {
                return GetComponentInChildren(*c.gameObject(), type);
              })
      .Method(
          "GetComponentsInChildren",
          [](Component& c, const ComponentType& type) {
            return GetComponentsInChildren(*c.gameObject(), type, false);
          },
          [](Component& c, const ComponentType& type, bool includeInactive) {
            return GetComponentsInChildren(*c.gameObject(), type, includeInactive);
          });
}

void AddTransformMembers(lua::State& state) {
  using Space = Transform::Space;
  // These are the values scripts pass as the second argument of Translate and Rotate.
  state.Enum<Space>("Space").Value("World", Space::World).Value("Self", Space::Self);
  state.Class<Transform>("Transform")
      .Property("forward", &Transform::forward)
      .Property("right", &Transform::right)
      .Property("up", &Transform::up)
      .Property("lossyScale", &Transform::lossyScale)
      .Property("eulerAngles", &Transform::eulerAngles, &Transform::set_eulerAngles)
      .Property("localEulerAngles", &Transform::localEulerAngles, &Transform::set_localEulerAngles)
      .Property("root",
                [](Transform& t) {
                  // Climbs until a transform has no parent; one without a parent is its own root,
                  // so the result is never nil.
                  Transform* root = &t;
                  while (root->parent() != nullptr) root = root->parent();
                  return root;
                })
      .Method("TransformPoint", &Transform::TransformPoint)
      .Method("InverseTransformPoint", &Transform::InverseTransformPoint)
      .Method("TransformDirection", &Transform::TransformDirection)
      .Method("InverseTransformDirection", &Transform::InverseTransformDirection)
      .Method(
          "Translate", [](Transform& t, const Vector3& v) { t.Translate(v); },
          [](Transform& t, const Vector3& v, Space space) { t.Translate(v, space); },
          [](Transform& t, float x, float y, float z) {
            // Goes through the same call as the single-vector overload, so Translate(1, 0, 0) does
            // the same as passing the vector (1, 0, 0).
            t.Translate({x, y, z});
          })
      .Method(
          "Rotate", [](Transform& t, const Vector3& e) { t.Rotate(e); },
          [](Transform& t, const Vector3& e, Space space) { t.Rotate(e, space); },
          [](Transform& t, float x, float y, float z) {
            t.Rotate({x, y, z});
          })
      .Method(
          "LookAt", [](Transform& t, const Vector3& p) { t.LookAt(p); },
          [](Transform& t, Transform& target) { t.LookAt(target.position()); },
          [](Transform& t, const Vector3& p, const Vector3& up) { t.LookAt(p, up); },
          [](Transform& t, Transform& target, const Vector3& up) {
            // The target's position is read once, during the call; the transform does not go on
            // following the target.
            t.LookAt(target.position(), up);
          })
      .Method("GetSiblingIndex", &Transform::GetSiblingIndex)
      .Method("SetSiblingIndex", &Transform::SetSiblingIndex)
      .Method("SetAsFirstSibling", &Transform::SetAsFirstSibling)
      .Method("SetAsLastSibling", &Transform::SetAsLastSibling)
      .Method("DetachChildren", &Transform::DetachChildren)
      .Method("IsChildOf", [](Transform& t, Transform* ancestor) { return t.IsChildOf(ancestor); });
}

void AddCameraMembers(lua::State& state) {
  // Fields are read and written straight through member pointers. A member that needs a range
  // limit or a side effect on writing has to become a Property with a setter.
  state.Class<Camera>("Camera")
      .Field("fieldOfView", &Camera::fieldOfView)
      .Field("nearClipPlane", &Camera::nearClipPlane)
      .Field("farClipPlane", &Camera::farClipPlane)
      .Field("orthographic", &Camera::orthographic)
      .Field("orthographicSize", &Camera::orthographicSize)
      .Method("ScreenPointToRay", &Camera::ScreenPointToRay)
      .Method("WorldToScreenPoint", &Camera::WorldToScreenPoint)
      .Method("ScreenToWorldPoint", &Camera::ScreenToWorldPoint);
}

}  // namespace

void RegisterScene(lua::State& state, const ComponentRegistry& components) {
  AddComponentMembers(state, &components);
  AddTransformMembers(state);
  AddCameraMembers(state);
}

}  // namespace qorvale::platform::engine
