#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Math.h"
#include "platform/physics/Colliders.h"

namespace qorvale::platform {

class AssetBundle;

struct NavMeshHit {
  Vector3 position;
  float distance = 0;
  std::int32_t mask = 0;  // the area bit of the triangle the point lies on
};

// What a walkable-area mesh is made from: triangles, an area number (0 to 31) per triangle
// and names for area numbers. The JSON form, in templates and in bundles:
//
//   {"vertices": [[x, y, z], ...], "indices": [0, 1, 2, ...],
//    "areas": [0, ...],                one per triangle; default all 0
//    "areaNames": {"Walkable": 0}}     default none
struct NavigationMeshSource {
  static constexpr int kAreaCount = 32;

  TriangleMesh triangles;
  std::vector<int> areas;
  std::map<std::string, int, std::less<>> areaNames;

  // Throws std::invalid_argument for bad indices, an area count other than the triangle
  // count, or an area number or name number outside 0 to 31.
  void Validate() const;

  // Throws AssetError naming the key at fault; `where` names the value ("field 'mesh'").
  static NavigationMeshSource FromJson(const nlohmann::json& value, const std::string& where);
  static NavigationMeshSource Parse(std::span<const std::uint8_t> json, const std::string& where);
};

// Walkable-area triangles in world space with a tree of their bounds, so a nearest-point
// query looks only at triangles near the point. Immutable once made.
class NavigationMesh {
 public:
  // Throws as NavigationMeshSource::Validate. Triangles of no area (all three corners on a
  // line) are dropped.
  explicit NavigationMesh(NavigationMeshSource source);
  NavigationMesh(const NavigationMesh&) = delete;
  NavigationMesh& operator=(const NavigationMesh&) = delete;
  ~NavigationMesh();

  // The nearest point within maxDistance (inclusive) on a triangle whose area is in the mask.
  std::optional<NavMeshHit> SamplePosition(const Vector3& point, std::int32_t areaMask,
                                           float maxDistance) const;
  const std::map<std::string, int, std::less<>>& areaNames() const { return areaNames_; }
  std::size_t triangleCount() const { return triangles_.size(); }

 private:
  struct Triangle {
    Vector3 a, b, c;
    int area;
  };
  struct Tree;

  std::vector<Triangle> triangles_;
  std::map<std::string, int, std::less<>> areaNames_;
  std::unique_ptr<Tree> tree_;
};

// The walkable areas of one engine: the meshes added to it and the area names, which start
// with the built-in "Walkable" 0, "Not Walkable" 1 and "Jump" 2. Main thread only.
class Navigation {
 public:
  using Id = std::uint64_t;
  static constexpr std::int32_t kAllAreas = -1;

  explicit Navigation(Engine& engine);
  static Navigation& Of(Engine& engine) { return engine.Extension<Navigation>(); }

  // Throws std::invalid_argument when the mesh names an area that has another number here.
  Id Add(std::shared_ptr<const NavigationMesh> mesh);
  void Remove(Id id);

  // Nearest over every mesh, as NavigationMesh::SamplePosition.
  std::optional<NavMeshHit> SamplePosition(const Vector3& point, std::int32_t areaMask,
                                           float maxDistance) const;
  // The area's number, -1 for a name no mesh or built-in gives.
  int GetAreaFromName(std::string_view name) const;

  // Reads a mesh kept in a bundle as a text entry in the JSON form above; throws
  // AssetError when the bundle has no such entry or it is not a valid mesh.
  static std::shared_ptr<const NavigationMesh> Load(AssetBundle& bundle, std::string_view name);

 private:
  std::map<Id, std::shared_ptr<const NavigationMesh>> meshes_;
  std::map<std::string, int, std::less<>> areaNames_;
  Id lastId_ = 0;
};

// A walkable-area mesh placed by its object: the triangles, given in the object's local
// space, are taken into world space when the component is enabled and kept there (moving the
// object later does not move the area; disable and enable it to re-place it).
class NavigationArea final : public Component {
 public:
  const NavigationMeshSource& source() const { return source_; }
  // Takes effect at once when enabled. Throws as NavigationMeshSource::Validate.
  void set_source(NavigationMeshSource source);
  const char* TypeName() const override { return "NavigationArea"; }

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  NavigationMeshSource source_;
  std::optional<Navigation::Id> added_;
};

}  // namespace qorvale::platform
