#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets/AnimatorController.h"
#include "platform/fx/FxWorld.h"

namespace qorvale::platform {

// Where a layer stands: its state, how far through it (1 is one pass of the clip; looping
// states go on counting past 1) and the clip's length in seconds.
struct AnimatorStateInfo {
  std::string name;
  float normalizedTime = 0;
  float length = 0;
  float speed = 1;
  bool loop = false;

  bool IsName(std::string_view stateName) const { return name == stateName; }
};

struct AnimatorClipInfo {
  std::shared_ptr<const AnimationClip> clip;
  float weight = 1;
};

// Plays the states of a controller, one at a time on each layer, without blending. Time
// advances with scaled game time × `speed` × the state's own speed while the animator is
// enabled and its object active; enabling it again starts every layer over at its default
// state unless `keepAnimatorStateOnDisable`.
class Animator final : public FxStepped {
 public:
  const std::shared_ptr<const RuntimeAnimatorController>& runtimeAnimatorController() const {
    return controller_;
  }
  // Every layer starts at its default state.
  void set_runtimeAnimatorController(std::shared_ptr<const RuntimeAnimatorController> controller);
  float speed() const { return speed_; }
  void set_speed(float speed) { speed_ = speed; }
  bool keepAnimatorStateOnDisable = false;

  // Plays the state from `normalizedTime` on `layer`, or on the first layer that has it
  // when `layer` is -1. Logs a warning and changes nothing when the animator is inactive,
  // has no controller, or the layer has no such state.
  void Play(const std::string& stateName, int layer = -1, float normalizedTime = 0);
  bool HasState(int layer, std::string_view stateName) const;
  int layerCount() const;
  // Empty for a layer the controller does not have.
  std::string GetLayerName(int layer) const;
  // A default (empty) info for a layer the controller does not have.
  AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer) const;
  // The clip of the layer's state; empty for a layer the controller does not have.
  std::vector<AnimatorClipInfo> GetCurrentAnimatorClipInfo(int layer) const;

  const char* TypeName() const override { return "Animator"; }

 protected:
  void OnEnable() override;
  void Advance(double deltaTime) override;

 private:
  struct LayerState {
    const AnimatorState* state = nullptr;
    double normalizedTime = 0;
  };

  void Rebind();
  const LayerState* Layer(int layer) const;

  std::shared_ptr<const RuntimeAnimatorController> controller_;
  std::vector<LayerState> layers_;
  float speed_ = 1;
  bool bound_ = false;
};

}  // namespace qorvale::platform
