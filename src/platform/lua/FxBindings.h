#pragma once

#include <memory>
#include <utility>

#include "platform/assets/AnimatorController.h"
#include "platform/assets/Assets.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"
#include "platform/lua/AssetBindings.h"
#include "platform/lua/State.h"

namespace qorvale::platform::engine {

// An audio clip as scripts hold it, the handle every asset reader gives scripts.
using ScriptAudioClip = AssetHandle<AudioClip>;

// A controller as scripts hold it.
class ScriptController final : public Object {
 public:
  explicit ScriptController(std::shared_ptr<const RuntimeAnimatorController> controller)
      : Object(controller->name()), controller_(std::move(controller)) {}
  const std::shared_ptr<const RuntimeAnimatorController>& controller() const { return controller_; }
  const char* TypeName() const override { return "RuntimeAnimatorController"; }

 private:
  std::shared_ptr<const RuntimeAnimatorController> controller_;
};

// Null for a null controller.
std::shared_ptr<ScriptController> HoldController(
    std::shared_ptr<const RuntimeAnimatorController> controller);

// Null for a null clip.
std::shared_ptr<ScriptAudioClip> HoldClip(std::shared_ptr<const AudioClip> clip);

// ParticleSystem, CurveAnimation, Animator with its controller, state and clip infos,
// AnimationClip, AudioClip, AudioSource, Material, the renderers and SortingLayer (the
// sorting layers of `engine`, which must outlive the state). Infos and bounds are values:
// a script reads them, changing one changes nothing else.
void RegisterFx(lua::State& state, Engine& engine);

}  // namespace qorvale::platform::engine
