/*
 * Creates effect objects and takes them back for reuse. CreateFx first asks the pool of that name
 * and otherwise reads and instantiates the resource; either way the effect gets its parent, its
 * tags and a place in the list of its type before it is activated. RemoveFx runs the other way:
 * deactivate, drop from the type list, push to the pool of its name. Lists, pools, serial counter
 * and container live in the state of the current runtime, and the container must be set before
 * CreateFx can succeed.
 */
#include "fx/FxManager.h"

#include <algorithm>
#include <exception>

#include "core/LogGate.h"
#include "fx/FxComp.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/engine/SceneObject.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/runtime/Runtime.h"
#include "resources/HotResManager.h"

namespace qorvale {

using platform::Quaternion;
using platform::SceneObject;
using platform::Transform;
using platform::Vector3;

namespace {

// The first transform of that name, depth first, the start itself first (Helper.GetChild).
Transform* FindBone(Transform* trans, const std::string& name) {
  if (trans == nullptr) {
    return nullptr;
  }
  if (trans->gameObject()->name() == name) {
    return trans;
  }
  for (Transform* child : trans->children()) {
    if (Transform* found = FindBone(child, name)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace

FxManagerState& FxManager::State() {
  return Runtime::Current().State<FxManagerState>();
}

FxComp* FxManager::CreateFx(const std::string& fxName, std::int32_t nType, const Vector3& position,
                            float fAngle, Transform* targetTrans,
                            const std::optional<std::string>& bone) {
  Transform* container = fxContainer().Get();
  if (container == nullptr) {
    core::LogError("CreateFx 未设定特效容器");
    return nullptr;
  }
  const Quaternion rotation = Quaternion::Euler(0, fAngle, 0);
  FxComp* fx = TakePooled(fxName);
  if (fx == nullptr) {
    fx = MakeNew(fxName, position, rotation);
    if (fx == nullptr) {
      return nullptr;
    }
  } else {
    // A reused effect keeps the transform of its last use, so parent, local pose and scale are all
    // set again.
    Transform* t = fx->transform();
    t->SetParent(container, false);
    t->set_localPosition(position);
    t->set_localRotation(rotation);
    t->set_localScale(Vector3::one());
  }
  Transform* parent = ResolveParent(targetTrans, bone);
  fx->nFxType = nType;
  fx->fxName = fxName;
  // The increment comes first: with the counter still at 0, the effect gets number 1.
  fx->nSerialNumber = ++m_nSerialNumber();
  fx->SetParent(parent);
  fx->OnSpawned();
  fxList()[nType].push_back(fx);
  // A target without a resulting parent means the bone was absent, "world" or not found. The
  // effect then copies the target's place once: with position (0, 1, 0) and a target at (3, 0, 5)
  // it ends up at (3, 0, 5), and fAngle gives way to the target's local rotation.
  if (parent == nullptr && targetTrans != nullptr) {
    fx->transform()->set_position(targetTrans->position());
    fx->transform()->set_localRotation(targetTrans->localRotation());
  }
  // Activation comes after placement, so a pooled effect, inactive since RemoveFx, does not show
  // at its old place.
  fx->gameObject()->SetActive(true);
  return fx;
}

FxComp* FxManager::TakePooled(const std::string& fxName) {
  const auto pool = fxCache().find(fxName);
  // An emptied pool keeps its map entry, so both cases need the check; back() on an empty vector
  // is undefined.
  if (pool == fxCache().end() || pool->second.empty()) {
    return nullptr;
  }
  FxComp* fx = pool->second.back().Get();
  // The entry goes even when its reference gives null; CreateFx then makes a new effect.
  pool->second.pop_back();
  return fx;
}

FxComp* FxManager::MakeNew(const std::string& fxName, const Vector3& position,
                           const Quaternion& rotation) {
  const auto resource = HotResManager::ReadFx(fxName);
  if (!resource) {
    core::LogError("CreateFx 读取特效文件失败 " + fxName);
    return nullptr;
  }
  Runtime& runtime = Runtime::Current();
  SceneObject* object = nullptr;
  try {
    object = resource->Instantiate(runtime.engine(), runtime.components(), fxContainer().Get());
  } catch (const std::exception& error) {
    core::LogError("CreateFx 创建特效对象失败 " + fxName);
    core::LogWarning(error.what());
    return nullptr;
  }
  object->transform()->set_position(position);
  object->transform()->set_rotation(rotation);
  FxComp* fx = object->GetComponent<FxComp>();
  if (fx == nullptr) {
    fx = object->AddComponent<FxComp>();
  }
  if (fx == nullptr || fx->destroyed()) {
    core::LogError("CreateFx 添加FxComp失败 " + fxName);
    return nullptr;
  }
  return fx;
}

Transform* FxManager::ResolveParent(Transform* targetTrans,
                                    const std::optional<std::string>& bone) {
  if (!bone || bone->empty() || *bone == "world") {
    return nullptr;
  }
  if (*bone == "root") {
    return targetTrans;
  }
  return FindBone(targetTrans, *bone);
}

void FxManager::RemoveFx(FxComp* fx) {
  if (fx == nullptr || fx->destroyed()) {
    return;
  }
  fx->gameObject()->SetActive(false);
  const auto list = fxList().find(fx->nFxType);
  if (list == fxList().end()) {
    core::LogError("RemoveFx no fxtype " + std::to_string(fx->nFxType));
    Runtime::Current().engine().Destroy(fx->gameObject());
    return;
  }
  // Also sweeps out references in this type's list that have become empty in the meantime.
  std::erase_if(list->second,
                [fx](const platform::Ref<FxComp>& live) { return !live || live.Get() == fx; });
  if (fx->fxName.empty()) {
    Runtime::Current().engine().console().LogError("FxManager.RemoveFx fxName == null " +
                                                   std::to_string(fx->nFxType));
    Runtime::Current().engine().Destroy(fx->gameObject());
    return;
  }
  AddToPool(*fx);
}

void FxManager::RemoveFx(SceneObject* fxObj) {
  if (fxObj == nullptr || fxObj->destroyed()) {
    return;
  }
  // An object without the component gives null, which the other overload ignores.
  RemoveFx(fxObj->GetComponent<FxComp>());
}

// Removing an effect that is already pooled leaves it where it is: a second copy would hand
// the same object to two creations.
void FxManager::AddToPool(FxComp& fx) {
  auto& pool = fxCache()[fx.fxName];
  const bool pooled = std::any_of(pool.begin(), pool.end(),
                                  [&fx](const platform::Ref<FxComp>& p) { return p.Get() == &fx; });
  if (!pooled) {
    pool.push_back(&fx);
  }
}

}  // namespace qorvale
