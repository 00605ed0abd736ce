/*
 * Offers collider classes, layer masks and ray queries to scripts. Simple members go through the
 * class builder, while Raycast and RaycastAll are native functions wrapped by a small Lua chunk
 * that accepts two argument forms and adds a second result. Hits travel back as plain tables
 * through the Convert specialisations, which must be declared before RegisterQueries uses them;
 * that is why the namespaces close and reopen.
 */
#include "platform/lua/PhysicsBindings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/LayerMask.h"
#include "platform/engine/Transform.h"
#include "platform/lua/Natives.h"
#include "platform/lua/RayValue.h"
#include "platform/physics/Colliders.h"
#include "platform/physics/Physics.h"

namespace qorvale::platform::engine {
namespace {
// A type of its own, so that a list of hits can have its own Convert.
struct Hits {
  std::vector<RaycastHit> items;
};
}  // namespace
}  // namespace qorvale::platform::engine

namespace qorvale::lua {

template <>
struct Convert<platform::RaycastHit> {
  static constexpr const char* kScriptType = "table";
  // Builds a new table per hit, so a script may change it freely. `hit.collider` must not be null,
  // as its transform and game object are read here.
  static void Push(lua_State* L, const platform::RaycastHit& hit) {
    lua_createtable(L, 0, 6);
    Convert<platform::Vector3>::Push(L, hit.point);
    lua_setfield(L, -2, "point");
    Convert<platform::Vector3>::Push(L, hit.normal);
    lua_setfield(L, -2, "normal");
    lua_pushnumber(L, hit.distance);
    lua_setfield(L, -2, "distance");
    Convert<platform::Collider*>::Push(L, hit.collider);
    lua_setfield(L, -2, "collider");
    Convert<platform::Transform*>::Push(L, hit.collider->transform());
    lua_setfield(L, -2, "transform");
    Convert<platform::SceneObject*>::Push(L, hit.collider->gameObject());
    lua_setfield(L, -2, "gameObject");
  }
};

template <>
struct Convert<platform::engine::Hits> {
  static constexpr const char* kScriptType = "table[]";
  static void Push(lua_State* L, const platform::engine::Hits& hits) {
    lua_createtable(L, static_cast<int>(hits.items.size()), 0);
    int n = 0;
    for (const platform::RaycastHit& hit : hits.items) {
      Convert<platform::RaycastHit>::Push(L, hit);
      // Lua lists start at 1, hence the increment before use.
      lua_rawseti(L, -2, ++n);
    }
  }
};

}  // namespace qorvale::lua

namespace qorvale::platform::engine {

namespace {

// A Vector3 as first argument selects the origin and direction form: Raycast(origin, direction,
// 10) becomes a call with a new Ray and 10, while Raycast(ray, 10) passes straight through.
// Raycast returns true and the hit, or false and nil; RaycastAll returns its list alone. Ray and
// Vector3 are looked up at each call, so they need not exist when the chunk loads.
const char* PhysicsScript() {
  return R"lua(
local native = ...
local getmetatable = getmetatable

-- (ray [, maxDistance [, layerMask]]) or (origin, direction [, maxDistance [, layerMask]]).
local function Cast(call)
  return function(a, b, ...)
    if getmetatable(a) == Vector3 then return call(Ray.New(a, b), ...) end
    return call(a, b, ...)
  end
end

local raycast = Cast(native.Raycast)
return function(...)
  local hit = raycast(...)
  return hit ~= nil, hit
end, Cast(native.RaycastAll)
)lua";
}

// Without a distance the ray has no limit.
float Distance(std::optional<float> maxDistance) {
  return maxDistance.value_or(Physics::kInfinity);
}

std::int32_t Mask(std::optional<std::int32_t> layerMask) {
  return layerMask.value_or(LayerMask::kDefaultRaycastLayers);
}

// Adds the function at the top of the stack to the class as a static member.
template <class Tag>
void AddStaticFunction(lua::State& state, const char* className, const char* member) {
  // The tag type must be the one given to the class builder, so that the function joins the same
  // class.
  auto& info = state.registry().Class(className, lua::TypeId<Tag>(), nullptr);
  state.registry().AddConstant(info, member, lua::detail::Plain("function"));
}

// The layer bit of the name at `index`; `position` names it in the error.
std::uint32_t LayerBit(lua_State* L, int index, int position) {
  // lua_tostring would also accept a number and turn it into text, so the type is checked first.
  if (lua_type(L, index) != LUA_TSTRING) {
    lua::detail::ThrowBadArgument(
        position, lua::TypeError("string expected, got " + lua::detail::DescribeValue(L, index)));
  }
  const int layer = LayerMask::NameToLayer(lua_tostring(L, index));
  // An unknown name adds no bit and raises no error. The unsigned shift keeps layer 31 well
  // defined.
  return layer >= 0 ? 1u << layer : 0u;
}

// LayerMask.GetMask("Default", "UI") or GetMask({"Default", "UI"}).
int GetMask(lua_State* L) {
  return lua::detail::Entry(L, "LayerMask.GetMask", [&] {
    std::uint32_t mask = 0;
    if (lua_istable(L, 1)) {
      const int count = static_cast<int>(lua_objlen(L, 1));
      for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        // For a list, the position in the error is the place in the list: {"Default", 5} reports
        // 2.
        const std::uint32_t bit = LayerBit(L, -1, i);
        lua_pop(L, 1);
        mask |= bit;
      }
    } else {
      for (int i = 1; i <= lua_gettop(L); ++i) {
        mask |= LayerBit(L, i, i);
      }
    }
    // Names on layers 0 and 5 give 1 | 32 = 33. The signed cast matches the 32-bit `layerMask` the
    // queries take, so a mask with bit 31 set comes out negative. No names give 0.
    lua_pushnumber(L, static_cast<std::int32_t>(mask));
    return 1;
  });
}

void RegisterLayerMask(lua::State& state) {
  struct LayerMaskTag {};
  state.Class<LayerMaskTag>("LayerMask")
      .StaticMethod("NameToLayer",
                    [](const std::string& name) { return LayerMask::NameToLayer(name); })
      .StaticMethod("LayerToName", [](int layer) { return LayerMask::LayerToName(layer); });
  // Registered as a raw Lua function because it takes any number of names.
  lua_pushcfunction(state.L(), GetMask);
  AddStaticFunction<LayerMaskTag>(state, "LayerMask", "GetMask");
}

void RegisterColliders(lua::State& state) {
  // The shapes below get isTrigger and both Raycast forms through this base.
  state.Class<Collider>("Collider")
      .Base<Component>()
      .Property("isTrigger", &Collider::isTrigger, &Collider::set_isTrigger)
      .Method(
          "Raycast", [](Collider& c, const Ray& ray) { return c.Raycast(ray); },
          [](Collider& c, const Ray& ray, float maxDistance) {
            return c.Raycast(ray, maxDistance);
          });
  state.Class<BoxCollider>("BoxCollider")
      .Base<Collider>()
      .Property("center", &BoxCollider::center, &BoxCollider::set_center)
      .Property("size", &BoxCollider::size, &BoxCollider::set_size);
  state.Class<SphereCollider>("SphereCollider")
      .Base<Collider>()
      .Property("center", &SphereCollider::center, &SphereCollider::set_center)
      .Property("radius", &SphereCollider::radius, &SphereCollider::set_radius);
  state.Class<MeshCollider>("MeshCollider")
      .Base<Collider>()
      .Property("triangleCount",
                [](MeshCollider& c) { return static_cast<int>(c.sharedMesh().triangleCount()); });
}

void RegisterQueries(lua::State& state, Engine* engine) {
  struct PhysicsTag {};
  // PhysicsTag only gives a class made of statics a type id. IgnoreRaycastLayer is exposed as a
  // mask, already shifted, not as a layer number.
  state.Class<PhysicsTag>("Physics")
      .Constant("DefaultRaycastLayers", LayerMask::kDefaultRaycastLayers)
      .Constant("AllLayers", LayerMask::kAllLayers)
      .Constant("IgnoreRaycastLayer", 1 << LayerMask::kIgnoreRaycastLayer)
      .StaticProperty(
          "queriesHitTriggers", [engine] { return Physics::Of(*engine).queriesHitTriggers; },
          [engine](bool hits) { Physics::Of(*engine).queriesHitTriggers = hits; });

  lua_State* L = state.L();
  lua_newtable(L);
  lua::detail::SetNative(L, -1, "Raycast", "Physics.Raycast",
                         [engine](const Ray& ray, std::optional<float> maxDistance,
                                  std::optional<std::int32_t> layerMask) {
                           // Physics is looked up from the engine on every call instead of being
                           // kept in the closure.
                           return Physics::Of(*engine).Raycast(ray, Distance(maxDistance),
                                                               Mask(layerMask));
                         });
  lua::detail::SetNative(
      L, -1, "RaycastAll", "Physics.RaycastAll",
      [engine](const Ray& ray, std::optional<float> maxDistance,
               std::optional<std::int32_t> layerMask) {
        return Hits{Physics::Of(*engine).RaycastAll(ray, Distance(maxDistance), Mask(layerMask))};
      });
  // Leaves two functions, RaycastAll on top.
  lua::detail::RunBindingChunk(L, PhysicsScript(), "=qorvale.physics", 2);
  lua_insert(L, -2);  // Raycast on top
  // Each call takes the function on top, so the order of these two lines must match the swap
  // above.
  AddStaticFunction<PhysicsTag>(state, "Physics", "Raycast");
  AddStaticFunction<PhysicsTag>(state, "Physics", "RaycastAll");
}

}  // namespace

// The query closures keep this engine's address, so the engine must outlive the state.
void RegisterPhysics(lua::State& state, Engine& engine) {
  RegisterLayerMask(state);
  RegisterColliders(state);
  RegisterQueries(state, &engine);
}

}  // namespace qorvale::platform::engine
