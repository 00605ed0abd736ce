#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/engine/Transform.h"

namespace qorvale {

// Flies its effect towards a moving target (mode 0) or a fixed point (mode 1) at `speed` and
// ends the flight on arrival or after `maxLifeTime`: tells the scripts
// (AIModule.OnFollowEffectExplode), spawns the explosion effect, lingers `endStayTime` and
// returns the effect to the pool. Game times are scaled.
class FollowEffectComp : public platform::Component {
 public:
  float speed = 0;
  float yOffset = 0;  // kept across flights
  float minDistance = 0;
  float maxLifeTime = 0;
  float endStayTime = 0;
  bool autoRotate = false;
  bool isHighPriority = false;  // for the scripts only
  std::string explodeEffectName;
  std::string strParam;
  std::int32_t intParam = 0;

  float m_beginTime = 0;
  float m_lastTime = 0;
  float m_endingTime = 0;
  bool m_active = false;
  bool m_isEnding = false;
  std::int32_t m_nMode = 0;
  platform::Ref<platform::Transform> m_target;
  platform::Vector3 m_targetPos{};

  void Init(platform::Transform* sTarget, float fSpeed, float fMinDistance, float fMaxLifeTime);
  void InitEx(float x, float y, float z, float fSpeed, float fMinDistance, float fMaxLifeTime);

  const char* TypeName() const override { return "FollowEffectComp"; }

 protected:
  void Update() override;

 private:
  void BeginFlight(float fSpeed, float fMinDistance, float fMaxLifeTime);
  void EndFlight();
  void RemoveEffect();
  float Now() const;
};

}  // namespace qorvale
