#pragma once

#include <memory>
#include <utility>

#include "platform/assets/Assets.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"
#include "platform/lua/State.h"

namespace qorvale::platform::engine {

// An audio clip as scripts hold it: keeps the clip for as long as the script value lives.
// Whoever hands clips to scripts (the resource readers) wraps them in this.
class ScriptAudioClip final : public Object {
 public:
  explicit ScriptAudioClip(std::shared_ptr<const AudioClip> clip)
      : Object(clip->name()), clip_(std::move(clip)) {}
  const std::shared_ptr<const AudioClip>& clip() const { return clip_; }
  const char* TypeName() const override { return "AudioClip"; }

 private:
  std::shared_ptr<const AudioClip> clip_;
};

// Null for a null clip.
std::shared_ptr<ScriptAudioClip> HoldClip(std::shared_ptr<const AudioClip> clip);

// ParticleSystem, CurveAnimation, Animator with its controller, state and clip infos,
// AnimationClip, AudioClip, AudioSource, Material, the renderers and SortingLayer (the
// sorting layers of `engine`, which must outlive the state). Infos and bounds are values:
// a script reads them, changing one changes nothing else.
void RegisterFx(lua::State& state, Engine& engine);

}  // namespace qorvale::platform::engine
