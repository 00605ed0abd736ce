#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/engine/Transform.h"
#include "platform/fx/ParticleSystem.h"

namespace qorvale {

// The component on the root of every effect: follows its parent by copying its pose each
// frame (effects stay children of the container), ends the effect when its lifetime is over,
// its particles have died or its parent is lost, and pauses and resumes its particles.
class FxComp : public platform::Component {
 public:
  // About 0 (below 0.01 either way): lives while a particle system is alive; above 0: lives
  // this many seconds of game time; below: until the scripts remove it.
  float lifeTime = 0;
  float m_fAwakeTime = 0;
  bool useRotation = true;
  // On the effect object and its active descendants, as they were when the component woke.
  std::vector<platform::Ref<platform::ParticleSystem>> ps_;
  float offsetY_ = 0;
  std::int32_t nFxType = 0;
  std::string fxName;
  std::int32_t nSerialNumber = 0;
  platform::Ref<platform::Transform> parent_;
  // Stays set when the parent is destroyed: that is how its loss is noticed.
  bool bHasParent = false;

  // Follows `parent` from now on (none: follows nothing); with useRotation the effect's world
  // rotation becomes the parent's composed with its own.
  void SetParent(platform::Transform* parent);
  void Pause();
  void Resume();
  void OnSpawned();
  void OnDespawned();
  // The per-frame step; the engine calls it after every Update, scripts may call it too.
  void LateUpdate() override;

  const char* TypeName() const override { return "FxComp"; }

 protected:
  void Awake() override;

 private:
  void EndFx();
  bool LifetimeOver() const;
  bool ParticlesAlive() const;
};

}  // namespace qorvale
