#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/engine/Transform.h"
#include "platform/lua/FunctionRef.h"

namespace qorvale {

class FxComp;

// What the effects need from the modules above them, handed down when the script API is
// built: Helper's main camera and Helper's cached script-function lookup.
struct FxHooks {
  std::function<platform::Camera*()> mainCam;
  std::function<lua::FunctionRef(const std::string& funcName)> getLuaFunction;
};

// FxManager's static state, one set per runtime. An effect is in at most one place: its
// type's list while live, its name's pool (last in, first out) while inactive.
struct FxManagerState {
  std::map<std::int32_t, std::vector<platform::Ref<FxComp>>> fxList;
  std::map<std::string, std::vector<platform::Ref<FxComp>>> fxCache;
  std::int32_t m_nSerialNumber = 0;
  platform::Ref<platform::Transform> fxContainer;
  FxHooks hooks;
};

// The effect factory and registry: effects are read through HotResManager.ReadFx, made under
// the container the scripts set, tagged with a type, a name and a serial number, and pooled
// by name when removed. Pooled effects are never trimmed.
class FxManager {
 public:
  static FxManagerState& State();

  static std::map<std::int32_t, std::vector<platform::Ref<FxComp>>>& fxList() {
    return State().fxList;
  }
  static std::map<std::string, std::vector<platform::Ref<FxComp>>>& fxCache() {
    return State().fxCache;
  }
  static std::int32_t& m_nSerialNumber() { return State().m_nSerialNumber; }
  static platform::Ref<platform::Transform>& fxContainer() { return State().fxContainer; }

  // The effect's component, or null (with an error line) when there is no container, the
  // resource cannot be read or its object cannot be made. `fAngle` is in degrees about the
  // vertical axis; `bone` is "root", "world", the name of a transform below `targetTrans`, or
  // empty.
  static FxComp* CreateFx(const std::string& fxName, std::int32_t nType,
                          const platform::Vector3& position, float fAngle,
                          platform::Transform* targetTrans, const std::optional<std::string>& bone);
  // Deactivates the effect and pools it under its name; an effect of a type without a list or
  // without a name is destroyed instead. A missing effect is ignored.
  static void RemoveFx(FxComp* fx);
  static void RemoveFx(platform::SceneObject* fxObj);

  static void SetHooks(FxHooks hooks) { State().hooks = std::move(hooks); }
  static const FxHooks& hooks() { return State().hooks; }

 private:
  static FxComp* TakePooled(const std::string& fxName);
  static FxComp* MakeNew(const std::string& fxName, const platform::Vector3& position,
                         const platform::Quaternion& rotation);
  static platform::Transform* ResolveParent(platform::Transform* targetTrans,
                                            const std::optional<std::string>& bone);
  static void AddToPool(FxComp& fx);
};

}  // namespace qorvale
