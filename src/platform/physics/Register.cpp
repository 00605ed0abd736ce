/*
 * Ties the field names used in templates to the setters of the collider and walkable-area
 * components. Each field is a small function that converts the JSON value and hands it to the
 * setter. Where a size or radius setter refuses a value, its std::invalid_argument is turned into
 * an AssetError.
 */
#include "platform/physics/Register.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/physics/Colliders.h"
#include "platform/physics/Navigation.h"
#include "platform/registry/ComponentRegistry.h"

namespace qorvale::platform::physics {

namespace {

// The setters' own refusals become asset errors, which the template names its field around.
template <class F>
void Refused(F&& set) {
  // An AssetError thrown while the value is being converted passes through untouched, because it
  // derives from std::runtime_error and not from std::invalid_argument.
  try {
    set();
  } catch (const std::invalid_argument& error) {
    throw AssetError(error.what());
  }
}

// Shared by the three collider types, so "isTrigger" reads the same way in each.
template <class T>
ComponentRegistry::Registration<T>& Trigger(ComponentRegistry::Registration<T>& type) {
  return type.Field("isTrigger", [](T& c, const FieldValue& v) { c.set_isTrigger(v.AsBool()); });
}

TriangleMesh MeshField(const FieldValue& v) {
  // The walkable-area reader knows vertices and indices; a collider's mesh has no areas.
  const auto& json = v.json();
  // Only the triangles are kept below, so area keys would otherwise be dropped without a word. A
  // value that is no object is left for FromJson to judge.
  if (json.is_object() && (json.contains("areas") || json.contains("areaNames"))) {
    throw AssetError("a collider's mesh has only 'vertices' and 'indices'");
  }
  return NavigationMeshSource::FromJson(json, "the mesh").triangles;
}

}  // namespace

void Register(ComponentRegistry& registry) {
  auto box = registry.Register<BoxCollider>("BoxCollider");
  box.Field("center", [](BoxCollider& c, const FieldValue& v) { c.set_center(v.AsVector3()); })
      .Field("size", [](BoxCollider& c, const FieldValue& v) {
        Refused([&] { c.set_size(v.AsVector3()); });
      });
  Trigger(box);
  auto sphere = registry.Register<SphereCollider>("SphereCollider");
  sphere
      .Field("center", [](SphereCollider& c, const FieldValue& v) { c.set_center(v.AsVector3()); })
      .Field("radius", [](SphereCollider& c, const FieldValue& v) {
        Refused([&] { c.set_radius(v.AsFloat()); });
      });
  Trigger(sphere);
  auto mesh = registry.Register<MeshCollider>("MeshCollider");
  mesh.Field("mesh", [](MeshCollider& c, const FieldValue& v) { c.set_sharedMesh(MeshField(v)); });
  Trigger(mesh);
  registry.Register<NavigationArea>("NavigationArea")
      .Field("mesh", [](NavigationArea& c, const FieldValue& v) {
        // Unlike a collider's mesh, the whole source is passed on, with areas and area names.
        c.set_source(NavigationMeshSource::FromJson(v.json(), "the mesh"));
      });
}

}  // namespace qorvale::platform::physics
