/*
 * Finds the point of a walkable surface nearest to a given position, filtered by area. JSON
 * becomes a validated source, from which a NavigationMesh takes its usable triangles and sorts
 * them into a bounding-box tree. Navigation holds such meshes by id, keeps one shared table of
 * area names and passes a query from mesh to mesh with a shrinking radius. NavigationArea
 * publishes a world-space copy of its source from OnEnable until OnDisable.
 */
#include "platform/physics/Navigation.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "platform/assets/AssetBundle.h"
#include "platform/engine/Transform.h"
#include "platform/physics/Bullet.h"
#include "platform/registry/Json.h"

namespace qorvale::platform {

namespace {

// The point of triangle abc nearest to p, by the Voronoi regions of its corners and edges.
Vector3 ClosestPointOnTriangle(const Vector3& p, const Vector3& a, const Vector3& b,
                               const Vector3& c) {
  using V = Vector3;
  const V ab = b - a;
  const V ac = c - a;
  const V ap = p - a;
  // d1 to d6 project p, seen from a, b and c in turn, onto the edges ab and ac; their signs tell
  // the region. For a = (0, 0, 0), b = (4, 0, 0), c = (0, 4, 0) and p = (1, 1, 5) they are 4, 4,
  // -12, 4, 4 and -12.
  const float d1 = V::Dot(ab, ap);
  const float d2 = V::Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) {
    return a;
  }
  const V bp = p - b;
  const float d3 = V::Dot(ab, bp);
  const float d4 = V::Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) {
    return b;
  }
  // vc, vb and va are the unscaled weights of c, b and a. One that is not positive puts p beyond
  // the opposite edge, and the two sign tests beside it keep the foot of the perpendicular between
  // that edge's ends. For p = (1, -2, 0) in the triangle above, d1 = 4 and d3 = -12 give a quarter
  // of ab, (1, 0, 0).
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) {
    return a + ab * (d1 / (d1 - d3));
  }
  const V cp = p - c;
  const float d5 = V::Dot(ab, cp);
  const float d6 = V::Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) {
    return c;
  }
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) {
    return a + ac * (d2 / (d2 - d6));
  }
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  // p lies over the face. In the first example va = 128 and vb = vc = 64, so b and c weigh a
  // quarter each and the result is (1, 1, 0). The sum is 0 for a triangle without area, which the
  // NavigationMesh constructor drops.
  const float denominator = 1 / (va + vb + vc);
  return a + ab * (vb * denominator) + ac * (vc * denominator);
}

// The area must be 0 to 31, as CheckArea ensures: a longer shift is undefined. Area 2 gives 4, and
// the unsigned type leaves room for area 31 in the top bit.
std::uint32_t AreaBit(int area) {
  return std::uint32_t{1} << area;
}

void CheckArea(int area, const std::string& what) {
  if (area < 0 || area >= NavigationMeshSource::kAreaCount) {
    throw std::invalid_argument(what + " " + std::to_string(area) + " is outside 0 to 31");
  }
}

}  // namespace

void NavigationMeshSource::Validate() const {
  triangles.Validate();
  // An empty list is allowed and puts every triangle in area 0.
  if (!areas.empty() && areas.size() != triangles.triangleCount()) {
    throw std::invalid_argument("a walkable-area mesh of " +
                                std::to_string(triangles.triangleCount()) + " triangles has " +
                                std::to_string(areas.size()) + " area numbers");
  }
  for (const int area : areas) {
    CheckArea(area, "area");
  }
  for (const auto& [name, area] : areaNames) {
    CheckArea(area, "area '" + name + "'");
  }
}

NavigationMeshSource NavigationMeshSource::FromJson(const nlohmann::json& value,
                                                    const std::string& where) {
  if (!value.is_object()) {
    throw AssetError(where + " must be an object");
  }
  // Refusing unknown keys catches a misspelt optional one, such as 'area' for 'areas', which would
  // otherwise pass as absent.
  for (const auto& [key, item] : value.items()) {
    if (key != "vertices" && key != "indices" && key != "areas" && key != "areaNames") {
      throw AssetError(where + " has an unknown key '" + key + "'");
    }
  }
  const auto wholeNumbers = [&](const char* key) {
    std::vector<int> numbers;
    const auto it = value.find(key);
    // An absent key gives an empty list, which suits the optional 'areas'.
    if (it == value.end()) {
      return numbers;
    }
    if (!it->is_array()) {
      throw AssetError("'" + std::string(key) + "' of " + where + " must be an array");
    }
    for (const auto& n : *it) {
      // The range is tested in 64 bits because get<int> would narrow silently. An unsigned number
      // too large for 64 signed bits turns negative and is refused as well.
      if (!n.is_number_integer() || n.get<std::int64_t>() < 0 ||
          n.get<std::int64_t>() > std::numeric_limits<int>::max()) {
        throw AssetError("'" + std::string(key) + "' of " + where +
                         " must hold whole numbers from 0");
      }
      numbers.push_back(n.get<int>());
    }
    return numbers;
  };
  NavigationMeshSource source;
  const auto& vertices = json_input::Member(value, "vertices", where);
  if (!vertices.is_array()) {
    throw AssetError("'vertices' of " + where + " must be an array of [x, y, z]");
  }
  for (const auto& vertex : vertices) {
    source.triangles.vertices.push_back(json_input::Vector(vertex, "a vertex of " + where));
  }
  // wholeNumbers would take missing indices for an empty list, so the required key is looked up
  // first.
  json_input::Member(value, "indices", where);
  source.triangles.indices = wholeNumbers("indices");
  source.areas = wholeNumbers("areas");
  if (const auto names = value.find("areaNames"); names != value.end()) {
    if (!names->is_object()) {
      throw AssetError("'areaNames' of " + where + " must be an object of name: number");
    }
    for (const auto& [name, number] : names->items()) {
      if (!number.is_number_integer()) {
        throw AssetError("area '" + name + "' of " + where + " must be a whole number");
      }
      source.areaNames[name] = number.get<int>();
    }
  }
  // Rethrown as AssetError, so callers handle a single exception type and the message names the
  // asset.
  try {
    source.Validate();
  } catch (const std::invalid_argument& error) {
    throw AssetError(where + ": " + error.what());
  }
  return source;
}

NavigationMeshSource NavigationMeshSource::Parse(std::span<const std::uint8_t> json,
                                                 const std::string& where) {
  return FromJson(json_input::Parse(json), where);
}

// Leaves hold triangle numbers; queries walk only the nodes whose bounds meet the search box.
struct NavigationMesh::Tree {
  btDbvt dbvt;
};

NavigationMesh::NavigationMesh(NavigationMeshSource source) : tree_(std::make_unique<Tree>()) {
  // A source can also be filled in by hand, and the loops below index it unchecked.
  source.Validate();
  areaNames_ = std::move(source.areaNames);
  const auto& mesh = source.triangles;
  for (std::size_t i = 0; i < mesh.triangleCount(); ++i) {
    const Vector3& a = mesh.vertices[static_cast<std::size_t>(mesh.indices[3 * i])];
    const Vector3& b = mesh.vertices[static_cast<std::size_t>(mesh.indices[3 * i + 1])];
    const Vector3& c = mesh.vertices[static_cast<std::size_t>(mesh.indices[3 * i + 2])];
    // Triangles without area are dropped, as they would make the nearest-point formula divide by
    // 0. Numbers in triangles_ can therefore differ from those in the source, which is why the
    // area is copied along here.
    if (Vector3::Cross(b - a, c - a).Magnitude() == 0) {
      continue;
    }
    triangles_.push_back({a, b, c, source.areas.empty() ? 0 : source.areas[i]});
  }
  for (std::size_t i = 0; i < triangles_.size(); ++i) {
    const Triangle& t = triangles_[i];
    btVector3 min = bullet::ToBt(t.a);
    btVector3 max = min;
    for (const Vector3* corner : {&t.b, &t.c}) {
      min.setMin(bullet::ToBt(*corner));
      max.setMax(bullet::ToBt(*corner));
    }
    // The tree's leaves carry the triangle's number in place of a pointer.
    tree_->dbvt.insert(btDbvtVolume::FromMM(min, max), reinterpret_cast<void*>(i));
  }
  // Inserting one by one gives a tree shaped by the order of the triangles; it is rebuilt once
  // here, as the mesh does not change afterwards.
  tree_->dbvt.optimizeTopDown();
}

NavigationMesh::~NavigationMesh() = default;

std::optional<NavMeshHit> NavigationMesh::SamplePosition(const Vector3& point,
                                                         std::int32_t areaMask,
                                                         float maxDistance) const {
  // Written as a negation so that NaN is refused along with negative distances.
  if (!(maxDistance >= 0) || tree_->dbvt.empty()) {
    return std::nullopt;
  }
  struct Nearest : btDbvt::ICollide {
    const NavigationMesh* mesh = nullptr;
    Vector3 point;
    std::uint32_t mask = 0;
    float bestSquared = 0;
    bool found = false;
    std::size_t best = 0;
    Vector3 bestPoint;
    void Process(const btDbvtNode* leaf) override {
      const auto i = reinterpret_cast<std::size_t>(leaf->data);
      const Triangle& t = mesh->triangles_[i];
      // Tested first, as it is far cheaper than the nearest point. A mask of -1 has every bit set
      // and admits all areas.
      if ((mask & AreaBit(t.area)) == 0) {
        return;
      }
      const Vector3 onTriangle = ClosestPointOnTriangle(point, t.a, t.b, t.c);
      const Vector3 d = onTriangle - point;
      const float squared = Vector3::Dot(d, d);
      // bestSquared starts as the squared limit and shrinks with each hit, so one comparison
      // serves both limit and best. Equality counts, which lets a point at exactly maxDistance be
      // found, and with a maxDistance of 0 a point lying on a triangle.
      if (squared <= bestSquared) {
        bestSquared = squared;
        found = true;
        best = i;
        bestPoint = onTriangle;
      }
    }
  } nearest;
  nearest.mesh = this;
  nearest.point = point;
  nearest.mask = static_cast<std::uint32_t>(areaMask);
  nearest.bestSquared = maxDistance * maxDistance;
  const btVector3 center = bullet::ToBt(point);
  const btVector3 reach(maxDistance, maxDistance, maxDistance);
  // The box is just a coarse filter: its corners are about 1.7 times maxDistance away, so Process
  // still measures the true distance.
  tree_->dbvt.collideTV(tree_->dbvt.m_root, btDbvtVolume::FromMM(center - reach, center + reach),
                        nearest);
  if (!nearest.found) {
    return std::nullopt;
  }
  // The hit reports its area as a mask bit, not a number: area 2 comes back as 4.
  return NavMeshHit{nearest.bestPoint, std::sqrt(nearest.bestSquared),
                    static_cast<std::int32_t>(AreaBit(triangles_[nearest.best].area))};
}

Navigation::Navigation(Engine& /*engine*/)
    : areaNames_{{"Walkable", 0}, {"Not Walkable", 1}, {"Jump", 2}} {}

// The mesh must not be null. All names are compared before any is stored, so a conflict throws
// with the table and the meshes unchanged. Several names may share one number.
Navigation::Id Navigation::Add(std::shared_ptr<const NavigationMesh> mesh) {
  for (const auto& [name, area] : mesh->areaNames()) {
    if (const auto it = areaNames_.find(name); it != areaNames_.end() && it->second != area) {
      throw std::invalid_argument("walkable area '" + name + "' is number " +
                                  std::to_string(it->second) + ", not " + std::to_string(area));
    }
  }
  for (const auto& [name, area] : mesh->areaNames()) {
    areaNames_.emplace(name, area);
  }
  meshes_.emplace(++lastId_, std::move(mesh));
  return lastId_;
}

void Navigation::Remove(Id id) {
  // The mesh's area names stay in the table, so later meshes must still agree with them. An
  // unknown id does nothing.
  meshes_.erase(id);
}

std::optional<NavMeshHit> Navigation::SamplePosition(const Vector3& point, std::int32_t areaMask,
                                                     float maxDistance) const {
  std::optional<NavMeshHit> best;
  for (const auto& [id, mesh] : meshes_) {
    // Later meshes need to search no farther than the best hit so far: with a limit of 10 and a
    // first hit at 3, the next mesh looks within 3. On a tie the earlier mesh wins.
    const float reach = best ? best->distance : maxDistance;
    if (auto hit = mesh->SamplePosition(point, areaMask, reach);
        hit && (!best || hit->distance < best->distance)) {
      best = hit;
    }
  }
  return best;
}

int Navigation::GetAreaFromName(std::string_view name) const {
  const auto it = areaNames_.find(name);
  // -1 is no valid area number, so test for it before shifting a bit by the result.
  return it != areaNames_.end() ? it->second : -1;
}

std::shared_ptr<const NavigationMesh> Navigation::Load(AssetBundle& bundle, std::string_view name) {
  const auto text = bundle.LoadAsset<TextAsset>(name);
  if (text == nullptr) {
    throw AssetError("bundle '" + bundle.name() + "' has no walkable-area mesh '" +
                     std::string(name) + "'");
  }
  auto source =
      NavigationMeshSource::Parse(text->bytes(), "walkable-area mesh '" + std::string(name) + "'");
  // The mesh is just built here; it takes part in queries once it is passed to Add.
  return std::make_shared<const NavigationMesh>(std::move(source));
}

void NavigationArea::set_source(NavigationMeshSource source) {
  // Checked before anything changes, so a bad source leaves the published mesh in place.
  source.Validate();
  source_ = std::move(source);
  if (added_) {
    // The old mesh goes first: OnEnable overwrites added_, and with it the only record of the old
    // id.
    OnDisable();
    OnEnable();
  }
}

void NavigationArea::OnEnable() {
  // Works on a copy, so source_ stays in local space for the next enable. The vertices are fixed
  // in world space at this moment; moving the object later does not move the published mesh.
  NavigationMeshSource world = source_;
  for (Vector3& vertex : world.triangles.vertices) {
    vertex = transform()->TransformPoint(vertex);
  }
  added_ = Navigation::Of(engine()).Add(std::make_shared<const NavigationMesh>(std::move(world)));
}

void NavigationArea::OnDisable() {
  // Nothing to withdraw if no mesh was published. Clearing the id keeps a second call from
  // removing it again.
  if (added_) {
    Navigation::Of(engine()).Remove(*added_);
    added_.reset();
  }
}

}  // namespace qorvale::platform
