#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/fx/Animator.h"

namespace qorvale {

// Plays named states on the animators of a model (its object and descendants) and sounds at
// the model, and tells which clip plays.
class AniComp : public platform::Component {
 public:
  std::vector<platform::Ref<platform::Animator>> animators;
  std::string strLastAni;
  std::vector<platform::AnimatorClipInfo> aniClipCache;

  // Gathers every animator of the object and its descendants, inactive ones included.
  void UpdateAnimator();
  // Plays the state on layer 0 from the start on every gathered animator that has it, or,
  // with none gathered, on the first active animator. Names shorter than 2 characters are
  // ignored; on an inactive object the name is only remembered.
  void PlayAnimation(const std::optional<std::string>& aniName);
  // The clip playing on layer 0 of the first gathered animator, or the last name asked for.
  std::string GetCurAniName();
  // That clip itself; null when there is none.
  std::shared_ptr<const platform::AnimationClip> GetCurAniClip();
  const std::string& GetLastAni() const { return strLastAni; }
  // Plays the sound on the object's audio source (added when there is none) after `delay`
  // seconds, at once for 0 or less.
  void PlaySound(const std::optional<std::string>& strSoundFile, float delay);

  const char* TypeName() const override { return "AniComp"; }
};

}  // namespace qorvale
