#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets/Assets.h"
#include "platform/engine/Object.h"

namespace qorvale::platform {

// A named stretch of animation; only its length and whether it loops matter here.
class AnimationClip final : public Object {
 public:
  AnimationClip(std::string name, float length, bool isLooping)
      : Object(std::move(name)), length_(length), isLooping_(isLooping) {}
  float length() const { return length_; }
  bool isLooping() const { return isLooping_; }
  const char* TypeName() const override { return "AnimationClip"; }

 private:
  float length_;
  bool isLooping_;
};

struct AnimatorState {
  std::string name;
  std::shared_ptr<const AnimationClip> clip;
  float speed = 1;
};

struct AnimatorControllerLayer {
  std::string name;
  std::vector<AnimatorState> states;
  std::size_t defaultState = 0;

  // Null when the layer has no state of that name.
  const AnimatorState* FindState(std::string_view stateName) const;
};

// The states an animator can play, on layers, each layer with a default state. Description
// (JSON):
//
//   {"layers": [{"name": "Base Layer",          default "Base Layer", then "Layer 2", ...
//                "defaultState": "Idle",        default the first state
//                "states": [{"name": "Idle",    required, unique in its layer
//                            "clip": "idle",    default the state's name
//                            "length": 1.0,     seconds, required, 0 or more
//                            "loop": true,      default false
//                            "speed": 1}]}]}    default 1
//
// States naming the same clip share it, so they must agree on its length and looping.
class RuntimeAnimatorController final : public Asset {
 public:
  static constexpr AssetType kType = AssetType::AnimatorController;

  // Throw AssetError naming the layer, state and key at fault.
  static std::shared_ptr<const RuntimeAnimatorController> Parse(
      std::string_view entryName, std::span<const std::uint8_t> description);
  static std::shared_ptr<const RuntimeAnimatorController> FromJson(std::string name,
                                                                   const nlohmann::json& json);

  RuntimeAnimatorController(std::string name, std::vector<AnimatorControllerLayer> layers);
  AssetType type() const override { return kType; }

  const std::vector<AnimatorControllerLayer>& layers() const { return layers_; }
  // Every clip once, in the order the states name them.
  const std::vector<std::shared_ptr<const AnimationClip>>& animationClips() const { return clips_; }

 private:
  std::vector<AnimatorControllerLayer> layers_;
  std::vector<std::shared_ptr<const AnimationClip>> clips_;
};

}  // namespace qorvale::platform
