/*
 * Tells the component registry which names a template may use for the effects components and how
 * each JSON field becomes a setter call. Register runs three groups, whose Field callbacks read
 * their value directly or through a helper that builds a burst list, curve, material, box or clip.
 * The helpers check the shape of the JSON, while ranges such as those of bursts and curve keys are
 * left to the setters. Refused turns a setter's exception into an AssetError, the type the helpers
 * throw themselves.
 */
#include "platform/fx/Register.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fx/Animator.h"
#include "platform/fx/AudioSource.h"
#include "platform/fx/CurveAnimation.h"
#include "platform/fx/ParticleSystem.h"
#include "platform/fx/Renderers.h"
#include "platform/registry/ComponentRegistry.h"

namespace qorvale::platform::fx {

namespace {

using nlohmann::json;

// The setters' own refusals become asset errors, which the template names its field around.
template <class F>
void Refused(F&& set) {
  // The value is read inside set as well, so whatever that throws also comes through here; only
  // std::invalid_argument is translated.
  try {
    set();
  } catch (const std::invalid_argument& error) {
    throw AssetError(error.what());
  }
}

// A value of an object inside a field, read as FieldValue reads whole fields.
FieldValue Nested(const json& value) {
  // Finds no object under any name, so a nested value cannot point at a scene object. Being
  // static, it outlives each FieldValue made here, even one that keeps a reference to it.
  static const FieldValue::ObjectLookup kNoObjects = [](std::string_view) -> SceneObject* {
    return nullptr;
  };
  return FieldValue(value, kNoObjects);
}

const json& Required(const json& object, const char* key, const char* what) {
  // Tested by hand so that a missing key raises an AssetError naming it, not the JSON library's
  // own exception. The reference returned points into object and is valid no longer than it.
  if (!object.is_object() || !object.contains(key)) {
    throw AssetError(std::string(what) + " needs '" + key + "'");
  }
  return object.at(key);
}

void OnlyKeys(const json& object, std::initializer_list<const char*> keys, const char* what) {
  if (!object.is_object()) {
    throw AssetError(std::string(what) + " must be an object");
  }
  for (const auto& [key, _] : object.items()) {
    // An unknown key is refused so that a misspelling is not silently ignored: 'colour' in a
    // material gives "a material has no 'colour'".
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; })) {
      throw AssetError(std::string(what) + " has no '" + key + "'");
    }
  }
}

const json& Array(const FieldValue& v) {
  // Ranging over a JSON object would visit its values, and over a number the number itself, so
  // anything but an array is stopped here.
  if (!v.json().is_array()) {
    throw AssetError("the value must be an array");
  }
  return v.json();
}

// Negative times and counts pass through here and are refused by set_bursts. An empty array gives
// no bursts, and keys other than time and count are ignored.
std::vector<ParticleBurst> Bursts(const FieldValue& v) {
  std::vector<ParticleBurst> bursts;
  for (const json& burst : Array(v)) {
    bursts.push_back({Nested(Required(burst, "time", "a burst")).AsFloat(),
                      Nested(Required(burst, "count", "a burst")).AsInt()});
  }
  return bursts;
}

// The order of the keys and their range from 0 to 1 are left to the curve setters. An empty array
// gives an empty curve, which leaves that part of the transform alone.
std::vector<CurveKey> Curve(const FieldValue& v) {
  std::vector<CurveKey> keys;
  for (const json& key : Array(v)) {
    keys.push_back({Nested(Required(key, "time", "a key")).AsFloat(),
                    Nested(Required(key, "value", "a key")).AsVector3()});
  }
  return keys;
}

std::shared_ptr<Material> MaterialOf(const json& description) {
  OnlyKeys(description, {"name", "shader", "color", "renderQueue"}, "a material");
  // Each optional field is tested with contains first, because operator[] on a const JSON object
  // must not be given a missing key.
  auto material = std::make_shared<Material>(
      description.contains("name") ? Nested(description["name"]).AsString() : "Default-Material",
      description.contains("shader") ? Nested(description["shader"]).AsString() : "Standard");
  if (description.contains("color")) {
    material->set_color(Nested(description["color"]).AsColor());
  }
  if (description.contains("renderQueue")) {
    material->set_renderQueue(Nested(description["renderQueue"]).AsInt());
  }
  return material;
}

Bounds BoundsOf(const FieldValue& v) {
  const json& description = v.json();
  // A part left out keeps its default: a box with just a size is centered on the origin, and one
  // with just a center is 1 on each side.
  Bounds bounds{{0, 0, 0}, {1, 1, 1}};
  OnlyKeys(description, {"center", "size"}, "a box");
  if (description.contains("center")) {
    bounds.center = Nested(description["center"]).AsVector3();
  }
  if (description.contains("size")) {
    bounds.size = Nested(description["size"]).AsVector3();
  }
  return bounds;
}

// A silent clip of the given length: templates name a sound's length, not its samples.
std::shared_ptr<const AudioClip> SilentClip(const FieldValue& v) {
  constexpr int kFrequency = 100;
  constexpr float kMaxLength = 3600;
  const json& description = v.json();
  OnlyKeys(description, {"name", "length"}, "a clip");
  const std::string name = Nested(Required(description, "name", "a clip")).AsString();
  const float length = Nested(Required(description, "length", "a clip")).AsFloat();
  // The negated form refuses NaN as well. The upper limit keeps the buffer below to 360,000
  // samples.
  if (!(length > 0 && length <= kMaxLength)) {
    throw AssetError("a clip's length must be above 0 and at most 3600 seconds");
  }
  // 2.5 s gives 250 samples, all zero as the vector creates them. 0.004 s rounds to 0 samples,
  // which the max below raises to one.
  const auto samples = static_cast<std::size_t>(std::lround(length * kFrequency));
  return std::make_shared<const AudioClip>(name, 1, kFrequency,
                                           std::vector<float>(std::max<std::size_t>(samples, 1)));
}

AudioRolloffMode Rolloff(const FieldValue& v) {
  // The spelling must match exactly, case included.
  const std::string mode = v.AsString();
  if (mode == "Logarithmic") {
    return AudioRolloffMode::Logarithmic;
  }
  if (mode == "Linear") {
    return AudioRolloffMode::Linear;
  }
  if (mode == "Custom") {
    return AudioRolloffMode::Custom;
  }
  throw AssetError("'" + mode + "' is no roll-off mode (Logarithmic, Linear, Custom)");
}

void RegisterAnimation(ComponentRegistry& registry) {
  registry.Register<Animator>("Animator")
      .Field("controller",
             [](Animator& c, const FieldValue& v) {
               c.set_runtimeAnimatorController(
                   RuntimeAnimatorController::FromJson(c.gameObject()->name(), v.json()));
             })
      .Field("speed", [](Animator& c, const FieldValue& v) { c.set_speed(v.AsFloat()); });
  using A = AudioSource;
  // The setters of volume and spread clamp, so they need no Refused; those of the two distances
  // throw. A maxDistance is held against the minDistance of that moment: one below the default of
  // 1 passes only when a small enough minDistance was applied first.
  registry.Register<A>("AudioSource")
      .Field("clip", [](A& c, const FieldValue& v) { c.set_clip(SilentClip(v)); })
      .Field("volume", [](A& c, const FieldValue& v) { c.set_volume(v.AsFloat()); })
      .Field("loop", [](A& c, const FieldValue& v) { c.loop = v.AsBool(); })
      .Field("playOnAwake", [](A& c, const FieldValue& v) { c.playOnAwake = v.AsBool(); })
      .Field("spread", [](A& c, const FieldValue& v) { c.set_spread(v.AsFloat()); })
      .Field("rolloffMode", [](A& c, const FieldValue& v) { c.rolloffMode = Rolloff(v); })
      .Field("minDistance",
             [](A& c, const FieldValue& v) { Refused([&] { c.set_minDistance(v.AsFloat()); }); })
      .Field("maxDistance",
             [](A& c, const FieldValue& v) { Refused([&] { c.set_maxDistance(v.AsFloat()); }); });
}

void RegisterParticles(ComponentRegistry& registry) {
  using P = ParticleSystem;
  // Setters that throw run inside Refused together with the parsing of their value; the two flags
  // have no range to break and go without it.
  registry.Register<P>("ParticleSystem")
      .Field("duration",
             [](P& c, const FieldValue& v) { Refused([&] { c.set_duration(v.AsFloat()); }); })
      .Field("loop", [](P& c, const FieldValue& v) { c.set_loop(v.AsBool()); })
      .Field("startDelay",
             [](P& c, const FieldValue& v) { Refused([&] { c.set_startDelay(v.AsFloat()); }); })
      .Field("startLifetime",
             [](P& c, const FieldValue& v) { Refused([&] { c.set_startLifetime(v.AsFloat()); }); })
      .Field("rateOverTime",
             [](P& c, const FieldValue& v) { Refused([&] { c.set_rateOverTime(v.AsFloat()); }); })
      .Field("bursts", [](P& c, const FieldValue& v) { Refused([&] { c.set_bursts(Bursts(v)); }); })
      .Field("maxParticles",
             [](P& c, const FieldValue& v) { Refused([&] { c.set_maxParticles(v.AsInt()); }); })
      .Field("playOnAwake", [](P& c, const FieldValue& v) { c.set_playOnAwake(v.AsBool()); });
  using C = CurveAnimation;
  // A curve that is refused leaves the earlier one in place, since the setters check the keys
  // before storing them.
  registry.Register<C>("CurveAnimation")
      .Field("duration",
             [](C& c, const FieldValue& v) { Refused([&] { c.set_duration(v.AsFloat()); }); })
      .Field("loop", [](C& c, const FieldValue& v) { c.loop = v.AsBool(); })
      .Field("position",
             [](C& c, const FieldValue& v) { Refused([&] { c.set_positionCurve(Curve(v)); }); })
      .Field("scale",
             [](C& c, const FieldValue& v) { Refused([&] { c.set_scaleCurve(Curve(v)); }); });
}

// Adds the fields the three renderers share, as a template because each callback takes the
// concrete type. The registration is returned so that SpriteRenderer can chain its own fields
// after them.
template <class R>
ComponentRegistry::Registration<R> RendererFields(ComponentRegistry::Registration<R> type) {
  type.Field("materials",
             [](R& c, const FieldValue& v) {
               std::vector<std::shared_ptr<Material>> materials;
               for (const json& description : Array(v)) {
                 materials.push_back(MaterialOf(description));
               }
               // Replaces the whole list, and only after every description has been read, so a bad
               // one leaves the component's materials as they were.
               c.set_sharedMaterials(std::move(materials));
             })
      .Field("sortingLayerName",
             [](R& c, const FieldValue& v) { c.set_sortingLayerName(v.AsString()); })
      .Field("sortingOrder", [](R& c, const FieldValue& v) { c.set_sortingOrder(v.AsInt()); })
      .Field("bounds", [](R& c, const FieldValue& v) { c.set_localBounds(BoundsOf(v)); });
  return type;
}

void RegisterRenderers(ComponentRegistry& registry) {
  RendererFields(registry.Register<MeshRenderer>("MeshRenderer"));
  RendererFields(registry.Register<SkinnedMeshRenderer>("SkinnedMeshRenderer"));
  RendererFields(registry.Register<SpriteRenderer>("SpriteRenderer"))
      .Field("sprite", [](SpriteRenderer& c, const FieldValue& v) { c.set_sprite(v.AsString()); })
      .Field("color", [](SpriteRenderer& c, const FieldValue& v) { c.set_color(v.AsColor()); });
}

}  // namespace

// The helpers above are reached only through these three calls, so a new group takes effect once
// it is called from here.
void Register(ComponentRegistry& registry) {
  RegisterParticles(registry);
  RegisterAnimation(registry);
  RegisterRenderers(registry);
}

}  // namespace qorvale::platform::fx
