/*
 * Connects the effect components to templates and to Lua. For templates, each component type gets
 * setters that turn a generic field value into a typed member; for scripts, each class gets its
 * methods, fields and properties. The script overload of Register does the whole job: it stores
 * the hooks, hands the model cache its reset function, registers the component types with the
 * current runtime and then binds the script classes. The conversion for particle lists sits before
 * the bindings because the ps_ property needs it.
 */
#include "fx/FxApi.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fx/AttachComp.h"
#include "fx/FollowEffectComp.h"
#include "fx/FxComp.h"
#include "platform/engine/SceneObject.h"
#include "platform/fx/ParticleSystem.h"
#include "platform/runtime/Runtime.h"
#include "resources/AttachReset.h"

namespace qorvale::fx {
namespace {
// FxComp.ps_ as scripts see it: an array of particle systems, copied either way.
struct ParticleList {
  // References rather than plain pointers: an entry can turn empty, so users test it before each
  // access.
  std::vector<platform::Ref<platform::ParticleSystem>> systems;
};
}  // namespace
}  // namespace qorvale::fx

namespace qorvale::lua {
// This specialization must be declared before its first use, which is the ps_ property further
// down; otherwise that binding would go by the general template.
template <>
struct Convert<fx::ParticleList> {
  static constexpr const char* kScriptType = "table";
  static void Push(lua_State* L, const fx::ParticleList& list) {
    lua_createtable(L, static_cast<int>(list.systems.size()), 0);
    // Counts only what is pushed, so the table has no holes: a list of A, empty, C becomes entries
    // 1 and 2. A hole would make the length that Get reads with lua_objlen unreliable.
    int index = 0;
    for (const auto& system : list.systems) {
      if (system) {
        lua::Push(L, system.Get());
        // The table is at -2 because the new value lies on top of it; lua_rawseti pops that value,
        // leaving the table on top for the next round.
        lua_rawseti(L, -2, ++index);
      }
    }
  }
  static fx::ParticleList Get(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE) detail::ThrowExpected(L, index, "table");
    // A relative index would point elsewhere once lua_rawgeti pushes an entry, so it is made
    // absolute first: with five values on the stack, -1 becomes 5.
    const int table = index > 0 ? index : lua_gettop(L) + index + 1;
    fx::ParticleList list;
    const auto count = static_cast<int>(lua_objlen(L, table));
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, table, i);
      list.systems.emplace_back(Convert<platform::ParticleSystem*>::Get(L, -1));
      // Each entry is popped again, so the stack has its old height after the loop.
      lua_pop(L, 1);
    }
    return list;
  }
  static bool Is(lua_State* L, int index) { return lua_type(L, index) == LUA_TTABLE; }
};
}  // namespace qorvale::lua

namespace qorvale::fx {

using platform::FieldValue;
using platform::SceneObject;
using platform::Transform;
using platform::Vector3;

namespace {

// Templates refer to an object, while the components hold its transform. A field without an object
// gives null, which leaves the target empty.
Transform* TransformOf(const FieldValue& value) {
  SceneObject* object = value.AsObject();
  return object != nullptr ? object->transform() : nullptr;
}

// Only values an author sets are listed. The particle list is collected by Awake, and the parent
// arrives through SetParent.
void RegisterFxComp(platform::ComponentRegistry& registry) {
  registry.Register<FxComp>("FxComp")
      .Field("lifeTime", [](FxComp& c, const FieldValue& v) { c.lifeTime = v.AsFloat(); })
      .Field("useRotation", [](FxComp& c, const FieldValue& v) { c.useRotation = v.AsBool(); })
      .Field("offsetY_", [](FxComp& c, const FieldValue& v) { c.offsetY_ = v.AsFloat(); });
}

// Init and InitEx overwrite all of these except yOffset, so yOffset is the one template value that
// still counts once a flight has been started by them.
void RegisterFollowEffectComp(platform::ComponentRegistry& registry) {
  using C = FollowEffectComp;
  registry.Register<C>("FollowEffectComp")
      .Field("speed", [](C& c, const FieldValue& v) { c.speed = v.AsFloat(); })
      .Field("yOffset", [](C& c, const FieldValue& v) { c.yOffset = v.AsFloat(); })
      .Field("minDistance", [](C& c, const FieldValue& v) { c.minDistance = v.AsFloat(); })
      .Field("maxLifeTime", [](C& c, const FieldValue& v) { c.maxLifeTime = v.AsFloat(); })
      .Field("endStayTime", [](C& c, const FieldValue& v) { c.endStayTime = v.AsFloat(); })
      .Field("autoRotate", [](C& c, const FieldValue& v) { c.autoRotate = v.AsBool(); })
      .Field("isHighPriority", [](C& c, const FieldValue& v) { c.isHighPriority = v.AsBool(); })
      .Field("explodeEffectName",
             [](C& c, const FieldValue& v) { c.explodeEffectName = v.AsString(); })
      .Field("strParam", [](C& c, const FieldValue& v) { c.strParam = v.AsString(); })
      .Field("intParam", [](C& c, const FieldValue& v) { c.intParam = v.AsInt(); });
}

// The sub-target has no template field; it is set through SetPosOffset.
void RegisterAttachComp(platform::ComponentRegistry& registry) {
  using C = AttachComp;
  registry.Register<C>("AttachComp")
      .Field("attachTarget", [](C& c, const FieldValue& v) { c.attachTarget = TransformOf(v); })
      .Field("usePosition", [](C& c, const FieldValue& v) { c.usePosition = v.AsBool(); })
      .Field("useRotation", [](C& c, const FieldValue& v) { c.useRotation = v.AsBool(); })
      .Field("useScale", [](C& c, const FieldValue& v) { c.useScale = v.AsBool(); })
      .Field("smoothMove", [](C& c, const FieldValue& v) { c.smoothMove = v.AsBool(); })
      .Field("useOffset", [](C& c, const FieldValue& v) { c.useOffset = v.AsBool(); })
      .Field("relativeOffset", [](C& c, const FieldValue& v) { c.relativeOffset = v.AsBool(); })
      .Field("posOffset", [](C& c, const FieldValue& v) { c.posOffset = v.AsVector3(); })
      .Field("isBillboard", [](C& c, const FieldValue& v) { c.isBillboard = v.AsBool(); });
}

// RemoveFx takes either the effect's component or its scene object. The fxContainer accessor
// returns a reference, so the setter assigns straight through it.
void RegisterFxManager(lua::State& state) {
  state.Class<FxManager>("FxManager")
      .StaticMethod("CreateFx",
                    [](const std::string& fxName, std::int32_t nType, const Vector3& position,
                       float fAngle, Transform* targetTrans, std::optional<std::string> bone) {
                      return FxManager::CreateFx(fxName, nType, position, fAngle, targetTrans,
                                                 bone);
                    })
      .StaticMethod(
          "RemoveFx", [](FxComp* fx) { FxManager::RemoveFx(fx); },
          [](SceneObject* fxObj) { FxManager::RemoveFx(fxObj); })
      .StaticProperty(
          "fxContainer", [] { return FxManager::fxContainer(); },
          [](Transform* container) { FxManager::fxContainer() = container; });
}

// Reading ps_ gives a script a copy: changes to that table reach the component only when the
// script assigns it back. Parent can be written but not read, and writing goes through SetParent
// so that the reference and bHasParent change together; setting the reference alone would leave
// the loss check in LateUpdate blind.
void RegisterFxCompScripts(lua::State& state) {
  state.Class<FxComp>("FxComp")
      .Base<platform::Component>()
      .Method("Pause", &FxComp::Pause)
      .Method("Resume", &FxComp::Resume)
      .Method("OnSpawned", &FxComp::OnSpawned)
      .Method("OnDespawned", &FxComp::OnDespawned)
      .Method("LateUpdate", [](FxComp& fx) { fx.LateUpdate(); })
      .Field("lifeTime", &FxComp::lifeTime)
      .Field("useRotation", &FxComp::useRotation)
      .Property(
          "ps_", [](const FxComp& fx) { return ParticleList{fx.ps_}; },
          [](FxComp& fx, ParticleList list) { fx.ps_ = std::move(list.systems); })
      .Field("offsetY_", &FxComp::offsetY_)
      .Field("nFxType", &FxComp::nFxType)
      .Field("fxName", &FxComp::fxName)
      .Field("nSerialNumber", &FxComp::nSerialNumber)
      .Property(
          "Parent",
          [](const FxComp&) -> Transform* { throw std::logic_error("Parent can only be written"); },
          [](FxComp& fx, Transform* parent) { fx.SetParent(parent); });
}

// Scripts must call Init or InitEx first and set the remaining fields afterwards. An
// explodeEffectName assigned before Init is cleared by it, and an endStayTime goes back to 0.
void RegisterFollowEffectCompScripts(lua::State& state) {
  using C = FollowEffectComp;
  state.Class<C>("FollowEffectComp")
      .Base<platform::Component>()
      .Method("Init", &C::Init)
      .Method("InitEx", &C::InitEx)
      .Field("speed", &C::speed)
      .Field("yOffset", &C::yOffset)
      .Field("minDistance", &C::minDistance)
      .Field("maxLifeTime", &C::maxLifeTime)
      .Field("endStayTime", &C::endStayTime)
      .Field("autoRotate", &C::autoRotate)
      .Field("isHighPriority", &C::isHighPriority)
      .Field("explodeEffectName", &C::explodeEffectName)
      .Field("strParam", &C::strParam)
      .Field("intParam", &C::intParam);
}

// Assigned fields take effect at the next update, whereas SetPosOffset and ForceUpdate place the
// object immediately. Both of these do nothing without a target, so attachTarget has to be
// assigned before SetPosOffset or the offset is dropped.
void RegisterAttachCompScripts(lua::State& state) {
  using C = AttachComp;
  state.Class<C>("AttachComp")
      .Base<platform::Component>()
      .Method("SetPosOffset", &C::SetPosOffset)
      .Method("ForceUpdate", &C::ForceUpdate)
      .Field("attachTarget", &C::attachTarget)
      .Field("usePosition", &C::usePosition)
      .Field("useRotation", &C::useRotation)
      .Field("useScale", &C::useScale)
      .Field("smoothMove", &C::smoothMove)
      .Field("useOffset", &C::useOffset)
      .Field("relativeOffset", &C::relativeOffset)
      .Field("posOffset", &C::posOffset)
      .Field("isBillboard", &C::isBillboard);
}

// A pooled model is reused on a new parent: its attach component lets go of the old target.
void ResetAttachComp(SceneObject& instance) {
  if (auto* attach = instance.GetComponent<AttachComp>()) {
    // Without a target, Place returns early. The offset, the flags and the sub-target keep their
    // old values, so the next user must set the ones it relies on.
    attach->attachTarget = nullptr;
    attach->set_enabled(false);
  }
}

}  // namespace

void Register(platform::ComponentRegistry& registry) {
  // FxComp stands for all three types, since they are registered together below. A new component
  // type belongs in the same group, or this test won't cover it.
  if (registry.Find("FxComp") != nullptr) {
    return;
  }
  RegisterFxComp(registry);
  RegisterFollowEffectComp(registry);
  RegisterAttachComp(registry);
}

void Register(lua::State& state, FxHooks hooks) {
  // The hooks are moved away here, so `hooks` must not be read further down.
  FxManager::SetHooks(std::move(hooks));
  resources::SetAttachReset(ResetAttachComp);
  // Calls the overload above, which makes repeated script registration harmless for the component
  // types: a registry that has them is skipped.
  Register(Runtime::Current().components());
  RegisterFxManager(state);
  RegisterFxCompScripts(state);
  RegisterFollowEffectCompScripts(state);
  RegisterAttachCompScripts(state);
}

}  // namespace qorvale::fx
