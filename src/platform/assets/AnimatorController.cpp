/*
 * Builds an animator controller from a JSON description: layers hold states, and states share
 * clips by name. Parse turns the bytes into JSON and passes it to FromJson, whose Reader walks
 * down from layers to states to clips and throws AssetError at the first fault, so a half-built
 * controller never gets out. One Reader serves one description, because its table of clips spans
 * all the layers. The constructor then gathers the list of distinct clips from the finished
 * layers.
 */
#include "platform/assets/AnimatorController.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

namespace qorvale::platform {

namespace {

using nlohmann::json;

// Runs before a key of the object is read, so the lookups that follow can count on having an
// object. A misspelt optional key, say "lop" for "loop", fails here instead of silently leaving
// the default in place.
void OnlyKeys(const json& object, std::initializer_list<const char*> keys,
              const std::string& where) {
  if (!object.is_object()) {
    throw AssetError(where + " must be an object");
  }
  for (const auto& [key, _] : object.items()) {
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
      throw AssetError(where + " has no key '" + key + "'");
    }
  }
}

// Like Number and Flag, expects the key to be present: at() reports a missing one with the JSON
// library's own exception, not an AssetError, so callers check contains() first.
std::string Text(const json& object, const char* key, const std::string& where) {
  const json& value = object.at(key);
  if (!value.is_string()) {
    throw AssetError(where + ": '" + key + "' must be a string");
  }
  return value.get<std::string>();
}

float Number(const json& object, const char* key, const std::string& where) {
  const json& value = object.at(key);
  // Written as a negated >= so that NaN, which a caller of FromJson could pass in, is refused as
  // well; 0 is accepted.
  if (!value.is_number() || !(value.get<double>() >= 0)) {
    throw AssetError(where + ": '" + key + "' must be a number, 0 or more");
  }
  return value.get<float>();
}

bool Flag(const json& object, const char* key, const std::string& where) {
  const json& value = object.at(key);
  if (!value.is_boolean()) {
    throw AssetError(where + ": '" + key + "' must be true or false");
  }
  return value.get<bool>();
}

class Reader {
 public:
  std::vector<AnimatorControllerLayer> Layers(const json& description) {
    OnlyKeys(description, {"layers"}, "an animator controller");
    // The order of the tests matters: operator[] on a const object must not be given a missing
    // key, so contains() comes first.
    if (!description.contains("layers") || !description["layers"].is_array() ||
        description["layers"].empty()) {
      throw AssetError("an animator controller needs 'layers', an array of at least one layer");
    }
    std::vector<AnimatorControllerLayer> layers;
    for (const json& layer : description["layers"]) {
      // The size before the push is the index of the layer being read, 0 for the first.
      layers.push_back(Layer(layer, layers.size()));
    }
    return layers;
  }

  std::vector<std::shared_ptr<const AnimationClip>> clips;

 private:
  AnimatorControllerLayer Layer(const json& description, std::size_t index) {
    // Errors use the index until the name is known. A second layer with an unknown key is reported
    // as "layer 1"; without a name of its own it is then called "Layer 2".
    std::string where = "layer " + std::to_string(index);
    OnlyKeys(description, {"name", "defaultState", "states"}, where);
    AnimatorControllerLayer layer;
    layer.name = description.contains("name")
                     ? Text(description, "name", where)
                     : (index == 0 ? "Base Layer" : "Layer " + std::to_string(index + 1));
    where = "layer '" + layer.name + "'";
    if (!description.contains("states") || !description["states"].is_array() ||
        description["states"].empty()) {
      throw AssetError(where + " needs 'states', an array of at least one state");
    }
    for (const json& state : description["states"]) {
      layer.states.push_back(State(state, where));
      // The new state is already in the list and counts itself, so only a count above 1 means a
      // duplicate.
      if (std::count_if(layer.states.begin(), layer.states.end(), [&](const AnimatorState& s) {
            return s.name == layer.states.back().name;
          }) > 1) {
        throw AssetError(where + " has two states named '" + layer.states.back().name + "'");
      }
    }
    if (description.contains("defaultState")) {
      const std::string name = Text(description, "defaultState", where);
      const AnimatorState* state = layer.FindState(name);
      if (state == nullptr) {
        throw AssetError(where + ": the default state '" + name + "' is no state of the layer");
      }
      // FindState points into layer.states, so the distance from its first element is the index:
      // the third state gives 2. Without the key the index stays 0, which is valid because the
      // list is not empty.
      layer.defaultState = static_cast<std::size_t>(state - layer.states.data());
    }
    return layer;
  }

  AnimatorState State(const json& description, const std::string& layer) {
    OnlyKeys(description, {"name", "clip", "length", "loop", "speed"}, "a state of " + layer);
    if (!description.contains("name")) {
      throw AssetError("a state of " + layer + " needs 'name'");
    }
    AnimatorState state;
    state.name = Text(description, "name", "a state of " + layer);
    const std::string where = "state '" + state.name + "' of " + layer;
    if (!description.contains("length")) {
      throw AssetError(where + " needs 'length'");
    }
    const std::string clip =
        description.contains("clip") ? Text(description, "clip", where) : state.name;
    const float length = Number(description, "length", where);
    const bool loop = description.contains("loop") && Flag(description, "loop", where);
    // Unlike the length, the speed may be zero or negative.
    if (description.contains("speed")) {
      const json& speed = description["speed"];
      if (!speed.is_number()) {
        throw AssetError(where + ": 'speed' must be a number");
      }
      state.speed = speed.get<float>();
    }
    state.clip = Clip(clip, length, loop, where);
    return state;
  }

  // Gives one clip object per name across all layers. If "idle" has length 1.0 in one state and
  // 1.5 in another, the second one throws. Exact float comparison is enough, since both lengths
  // are converted from JSON in the same way.
  std::shared_ptr<const AnimationClip> Clip(const std::string& name, float length, bool loop,
                                            const std::string& where) {
    if (const auto known = byName_.find(name); known != byName_.end()) {
      if (known->second->length() != length || known->second->isLooping() != loop) {
        throw AssetError(where + ": clip '" + name +
                         "' is named elsewhere with another length or looping");
      }
      return known->second;
    }
    auto clip = std::make_shared<const AnimationClip>(name, length, loop);
    byName_.emplace(name, clip);
    clips.push_back(clip);
    return clip;
  }

  std::map<std::string, std::shared_ptr<const AnimationClip>> byName_;
};

}  // namespace

// The result points into the states vector, so it is valid only until that vector changes or goes
// away.
const AnimatorState* AnimatorControllerLayer::FindState(std::string_view stateName) const {
  const auto found = std::find_if(states.begin(), states.end(),
                                  [&](const AnimatorState& s) { return s.name == stateName; });
  return found == states.end() ? nullptr : &*found;
}

RuntimeAnimatorController::RuntimeAnimatorController(std::string name,
                                                     std::vector<AnimatorControllerLayer> layers)
    : Asset(std::move(name)), layers_(std::move(layers)) {
  for (const AnimatorControllerLayer& layer : layers_) {
    for (const AnimatorState& state : layer.states) {
      // Compares clip objects, not names. Layers from a Reader have one object per name; layers
      // built by hand with two clips of the same name keep both.
      if (std::find(clips_.begin(), clips_.end(), state.clip) == clips_.end()) {
        clips_.push_back(state.clip);
      }
    }
  }
}

std::shared_ptr<const RuntimeAnimatorController> RuntimeAnimatorController::FromJson(
    std::string name, const json& description) {
  Reader reader;
  auto layers = reader.Layers(description);
  return std::make_shared<const RuntimeAnimatorController>(std::move(name), std::move(layers));
}

std::shared_ptr<const RuntimeAnimatorController> RuntimeAnimatorController::Parse(
    std::string_view entryName, std::span<const std::uint8_t> description) {
  // The last argument turns parse exceptions off: malformed or empty input comes back as a
  // discarded value, reported below as an AssetError.
  const json parsed = json::parse(description.begin(), description.end(), nullptr, false);
  if (parsed.is_discarded()) {
    throw AssetError("an animator controller must be JSON");
  }
  return FromJson(AssetNameOf(entryName), parsed);
}

}  // namespace qorvale::platform
