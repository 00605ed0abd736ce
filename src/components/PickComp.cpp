/*
 * Moves a model's click area to the object that owns this component and reports clicks on it.
 * AddPick copies the model's box and stores the owner's UID in m_uidSelf; OnClick later passes
 * that UID to the script function AIModule.OnPick. AddPick therefore has to run first for a click
 * to carry a UID. FindUp leads from an object inside the hierarchy to the component responsible
 * for it.
 */
#include "components/PickComp.h"

#include <exception>

#include "components/Services.h"
#include "core/LogGate.h"
#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"
#include "platform/physics/Colliders.h"

namespace qorvale {

namespace {

// Inactive objects and disabled colliders count: the model's box is usually switched off.
platform::BoxCollider* FindBox(platform::SceneObject& object) {
  if (auto* box = object.GetComponent<platform::BoxCollider>()) {
    return box;
  }
  // Depth first: a box deep below the first child wins over one directly on the second child.
  for (platform::Transform* child : object.transform()->children()) {
    if (auto* box = FindBox(*child->gameObject())) {
      return box;
    }
  }
  return nullptr;
}

// Reuses the object's box or adds one. A destroyed object and an exception while adding both come
// back as null, so AddPick has a single failure to log.
platform::BoxCollider* OwnBox(platform::SceneObject& object) {
  if (object.destroyed()) {
    return nullptr;
  }
  try {
    auto* box = object.GetComponent<platform::BoxCollider>();
    return box != nullptr ? box : object.AddComponent<platform::BoxCollider>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

void PickComp::AddPick(platform::SceneObject* go) {
  if (go == nullptr) {
    return;
  }
  platform::BoxCollider* found = FindBox(*go);
  if (found == nullptr) {
    core::Log("AddPick 找不到点击判定框BoxCollider  name=" + go->name());
    return;
  }
  // The model's box is switched off so that the copy on this object takes its place.
  found->set_enabled(false);
  platform::BoxCollider* own = OwnBox(*gameObject());
  if (own == nullptr) {
    core::Log("AddPick 添加BoxCollider失败  name=" + go->name());
    return;
  }
  // Local values as they are: the two objects' transforms are not taken into account.
  own->set_center(found->center());
  own->set_size(found->size());
  own->set_isTrigger(true);
  const auto& uidOf = components::CurrentServices().uidOf;
  // Without the service or without a UID on the object this becomes an empty string, replacing any
  // earlier value; OnClick passes it on all the same.
  m_uidSelf = uidOf ? uidOf(*gameObject()).value_or(std::string()) : std::string();
}

void PickComp::OnClick() {
  const auto& getLuaFunction = components::CurrentServices().getLuaFunction;
  if (!getLuaFunction) {
    return;
  }
  if (const lua::FunctionRef onPick = getLuaFunction("AIModule.OnPick")) {
    onPick.Call(m_uidSelf);
  }
}

PickComp* PickComp::FindUp(platform::SceneObject& object) {
  for (platform::Transform* t = object.transform(); t != nullptr; t = t->parent()) {
    if (auto* pick = t->gameObject()->GetComponent<PickComp>()) {
      return pick;
    }
  }
  return nullptr;
}

}  // namespace qorvale
