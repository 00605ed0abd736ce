/*
 * Registers particle systems, animation, audio, materials and renderers as script classes.
 * RegisterFx runs one helper per area, and the lambdas and member pointers given there carry later
 * script calls into the components. Lists cross the boundary in small wrapper structs whose
 * Convert specialisations build a new Lua table on reading and, for materials and bursts, rebuild
 * the C++ list on writing. Controllers and audio clips, held by pointer to const, are handed to
 * scripts inside holder objects and unwrapped again in the setters.
 */
#include "platform/lua/FxBindings.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/fx/Animator.h"
#include "platform/fx/AudioSource.h"
#include "platform/fx/CurveAnimation.h"
#include "platform/fx/ParticleSystem.h"
#include "platform/fx/Renderers.h"
#include "platform/lua/Natives.h"

namespace qorvale::platform::engine {
namespace {

// Read-only copies handed to scripts.
class ScriptStateInfo final : public Object {
 public:
  // The info is moved in and held by value, so the object does not depend on the result it was
  // made from.
  explicit ScriptStateInfo(AnimatorStateInfo value) : info(std::move(value)) {}
  const char* TypeName() const override { return "AnimatorStateInfo"; }
  AnimatorStateInfo info;
};

class ScriptClipInfo final : public Object {
 public:
  // As above, one object is made for each clip info, which lets the list below hold them by shared
  // pointer.
  explicit ScriptClipInfo(AnimatorClipInfo value) : info(std::move(value)) {}
  const char* TypeName() const override { return "AnimatorClipInfo"; }
  AnimatorClipInfo info;
};

// This struct and the three after it give each list a type of its own, so that each can have its
// own Lua conversion. All name their vector items, which ListConvert relies on.
struct Bursts {
  std::vector<ParticleBurst> items;
};
struct Materials {
  std::vector<std::shared_ptr<Material>> items;
};
struct ClipInfos {
  std::vector<std::shared_ptr<ScriptClipInfo>> items;
};
struct Clips {
  std::vector<std::shared_ptr<const AnimationClip>> items;
};

}  // namespace
}  // namespace qorvale::platform::engine

namespace qorvale::lua {

namespace fx = platform::engine;

// A list of objects as a Lua array; only the ones a script may set are read back.
template <class List>
struct ListConvert {
  static constexpr const char* kScriptType = "table";
  // Leaves one new table on the stack, so a script that edits it changes its own copy and has to
  // assign the table back where a setter exists. An empty list gives an empty table.
  static void Push(lua_State* L, const List& list) {
    lua_createtable(L, static_cast<int>(list.items.size()), 0);
    int n = 0;
    for (const auto& item : list.items) {
      // item is a const reference, while Convert is specialised on the plain type, so the
      // qualifiers are stripped first.
      Convert<std::remove_cvref_t<decltype(item)>>::Push(L, item);
      // Pops the item and stores it in the table below it. The counter is raised first, so the
      // first item goes to index 1.
      lua_rawseti(L, -2, ++n);
    }
  }
};

// Push is all that is inherited here and for Clips, so these two lists go to scripts and are not
// read back.
template <>
struct Convert<fx::ClipInfos> : ListConvert<fx::ClipInfos> {};
template <>
struct Convert<fx::Clips> : ListConvert<fx::Clips> {};

template <>
struct Convert<fx::Materials> : ListConvert<fx::Materials> {
  // Reads elements 1 to the table's length in order; an empty table gives an empty list. Anything
  // but a table is refused before an element is touched.
  static fx::Materials Get(lua_State* L, int index) {
    if (!lua_istable(L, index)) detail::ThrowExpected(L, index, "table of Material");
    fx::Materials list;
    const int count = static_cast<int>(lua_objlen(L, index));
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, index, i);
      list.items.push_back(Convert<std::shared_ptr<platform::Material>>::Get(L, -1));
      // With the element gone the stack is at its starting height, so index still finds the table
      // on the next turn even if it counts from the top.
      lua_pop(L, 1);
    }
    return list;
  }
  // Looks at the outer value alone. A table with a wrong element passes here and is refused by
  // Get.
  static bool Is(lua_State* L, int index) { return lua_istable(L, index); }
};

// Bursts as {{time = 0.5, count = 10}, ...}.
template <>
struct Convert<fx::Bursts> {
  static constexpr const char* kScriptType = "table";
  static void Push(lua_State* L, const fx::Bursts& bursts) {
    lua_createtable(L, static_cast<int>(bursts.items.size()), 0);
    int n = 0;
    for (const platform::ParticleBurst& burst : bursts.items) {
      // The inner table has two named fields and no array part, hence the sizes 0 and 2.
      lua_createtable(L, 0, 2);
      lua_pushnumber(L, burst.time);
      // The number is on top and the burst's table at -2; setfield pops the number, which leaves
      // the table on top for the next field.
      lua_setfield(L, -2, "time");
      lua_pushnumber(L, burst.count);
      lua_setfield(L, -2, "count");
      // Now the finished burst is on top and the outer table at -2. A single burst at 0.5 with
      // count 10 ends up as list[1].time = 0.5 and list[1].count = 10.
      lua_rawseti(L, -2, ++n);
    }
  }
  // Builds the whole list before returning it, so one malformed burst rejects the table and no
  // partial list reaches the setter.
  static fx::Bursts Get(lua_State* L, int index) {
    if (!lua_istable(L, index)) detail::ThrowExpected(L, index, "table of bursts");
    fx::Bursts bursts;
    const int count = static_cast<int>(lua_objlen(L, index));
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, index, i);
      if (!lua_istable(L, -1)) {
        // Popped before the error is raised, so that index refers to the outer table again if it
        // is relative to the top.
        lua_pop(L, 1);
        detail::ThrowExpected(L, index, "bursts as {time = t, count = n}");
      }
      lua_getfield(L, -1, "time");
      // The time value now sits on top, which moves the burst's table from -1 to -2.
      lua_getfield(L, -2, "count");
      // A missing field is nil and fails this test. Lua also counts numeric strings as numbers, so
      // count = "10" is accepted as 10.
      const bool numbers = lua_isnumber(L, -2) && lua_isnumber(L, -1);
      // Read before the check is acted on, which does no harm: lua_tonumber gives 0 for a value
      // that is not a number, and the burst is then dropped. The cast cuts off fractions, so a
      // count of 10.7 becomes 10.
      const platform::ParticleBurst burst{static_cast<float>(lua_tonumber(L, -2)),
                                          static_cast<int>(lua_tonumber(L, -1))};
      // Removes count, time and the burst's table together. This comes before the throw so that
      // both ways out leave the stack as it was.
      lua_pop(L, 3);
      if (!numbers) detail::ThrowExpected(L, index, "bursts as {time = t, count = n}");
      bursts.items.push_back(burst);
    }
    return bursts;
  }
  static bool Is(lua_State* L, int index) { return lua_istable(L, index); }
};

// {center, size, extents, min, max}.
template <>
struct Convert<platform::Bounds> {
  static constexpr const char* kScriptType = "table";
  // Pushes a table of five vectors worked out at the time of the read. There is no Get, so a
  // script cannot pass bounds back through this conversion.
  static void Push(lua_State* L, const platform::Bounds& bounds) {
    lua_createtable(L, 0, 5);
    const std::pair<const char*, platform::Vector3> fields[] = {{"center", bounds.center},
                                                                {"size", bounds.size},
                                                                {"extents", bounds.extents()},
                                                                {"min", bounds.min()},
                                                                {"max", bounds.max()}};
    for (const auto& [name, value] : fields) {
      // Puts the vector on top of the table, which is why setfield addresses the table at -2.
      Convert<platform::Vector3>::Push(L, value);
      lua_setfield(L, -2, name);
    }
  }
};

}  // namespace qorvale::lua

namespace qorvale::platform::engine {

// A null controller stays null instead of becoming a holder around nothing, so callers can test
// the result. Each call with a controller makes a new holder, so two reads give two holders for
// the same controller.
std::shared_ptr<ScriptController> HoldController(
    std::shared_ptr<const RuntimeAnimatorController> controller) {
  return controller ? std::make_shared<ScriptController>(std::move(controller)) : nullptr;
}

// Gives scripts a holder for the clip; the clip setter of AudioSource gets the asset back from it
// with shared().
std::shared_ptr<ScriptAudioClip> HoldClip(std::shared_ptr<const AudioClip> clip) {
  return HoldAsset(std::move(clip));
}

namespace {

// The shared default for the optional argument of the particle methods: without a value the call
// includes the children, so Play() acts as Play(true), while an explicit false is kept.
bool Children(std::optional<bool> withChildren) {
  return withChildren.value_or(true);
}

void RegisterParticles(lua::State& state) {
  state.Enum<ParticleSystemStopBehavior>("ParticleSystemStopBehavior")
      .Value("StopEmittingAndClear", ParticleSystemStopBehavior::StopEmittingAndClear)
      .Value("StopEmitting", ParticleSystemStopBehavior::StopEmitting);
  using P = ParticleSystem;
  // bursts is copied in both directions: to change one, a script reads the table, edits it and
  // assigns it back. The state properties, from isPlaying to time, have getters and no setters.
  state.Class<P>("ParticleSystem")
      .Base<Component>()
      .Property("duration", &P::duration, &P::set_duration)
      .Property("loop", &P::loop, &P::set_loop)
      .Property("startDelay", &P::startDelay, &P::set_startDelay)
      .Property("startLifetime", &P::startLifetime, &P::set_startLifetime)
      .Property("rateOverTime", &P::rateOverTime, &P::set_rateOverTime)
      .Property("maxParticles", &P::maxParticles, &P::set_maxParticles)
      .Property("playOnAwake", &P::playOnAwake, &P::set_playOnAwake)
      .Property(
          "bursts", [](P& p) { return Bursts{p.bursts()}; },
          [](P& p, const Bursts& bursts) { p.set_bursts(bursts.items); })
      .Property("isPlaying", &P::isPlaying)
      .Property("isPaused", &P::isPaused)
      .Property("isStopped", &P::isStopped)
      .Property("isEmitting", &P::isEmitting)
      .Property("particleCount", &P::particleCount)
      .Property("time", &P::time)
      .Method("Play", [](P& p, std::optional<bool> children) { p.Play(Children(children)); })
      .Method("Pause", [](P& p, std::optional<bool> children) { p.Pause(Children(children)); })
      .Method(
          "Stop", [](P& p, std::optional<bool> children) { p.Stop(Children(children)); },
          [](P& p, bool children, ParticleSystemStopBehavior behavior) {
            // The form with a behaviour needs both arguments, so the children flag is a plain bool
            // here. With one argument or none the other overload runs and leaves the behaviour to
            // ParticleSystem.
            p.Stop(children, behavior);
          })
      .Method("Clear", [](P& p, std::optional<bool> children) { p.Clear(Children(children)); })
      .Method("Simulate",
              [](P& p, float t, std::optional<bool> children, std::optional<bool> restart) {
                // Both flags default to true, so Simulate(2) becomes Simulate(2, true, true). To
                // continue without a restart a script must pass false as the third argument.
                p.Simulate(t, Children(children), restart.value_or(true));
              })
      .Method("IsAlive",
              [](P& p, std::optional<bool> children) { return p.IsAlive(Children(children)); });
  using C = CurveAnimation;
  // loop is a plain data member and needs a pair of lambdas, whereas duration has accessor
  // functions that can be bound directly.
  state.Class<C>("CurveAnimation")
      .Base<Component>()
      .Property("duration", &C::duration, &C::set_duration)
      .Property(
          "loop", [](C& c) { return c.loop; }, [](C& c, bool loop) { c.loop = loop; })
      .Property("time", &C::time)
      .Property("isPlaying", &C::isPlaying)
      .Method("Reset", &C::Reset);
}

void RegisterAnimation(lua::State& state) {
  state.Class<AnimationClip>("AnimationClip")
      .Base<Object>()
      .Property("length", &AnimationClip::length)
      .Property("isLooping", &AnimationClip::isLooping);
  // Registers the holder type under the script name. Each property goes through controller() to
  // the const controller inside, and animationClips builds a new table on every read.
  state.Class<ScriptController>("RuntimeAnimatorController")
      .Base<Object>()
      .Property("animationClips",
                [](ScriptController& c) { return Clips{c.controller()->animationClips()}; })
      .Property("layerCount", [](ScriptController& c) {
        return static_cast<int>(c.controller()->layers().size());
      });
  // Every property reads the stored info and has no setter. The object does not follow the
  // animator, so a script has to ask for a new one to see progress in normalizedTime.
  state.Class<ScriptStateInfo>("AnimatorStateInfo")
      .Property("name", [](ScriptStateInfo& s) { return s.info.name; })
      .Property("normalizedTime", [](ScriptStateInfo& s) { return s.info.normalizedTime; })
      .Property("length", [](ScriptStateInfo& s) { return s.info.length; })
      .Property("speed", [](ScriptStateInfo& s) { return s.info.speed; })
      .Property("loop", [](ScriptStateInfo& s) { return s.info.loop; })
      .Method("IsName",
              [](ScriptStateInfo& s, const std::string& name) { return s.info.IsName(name); });
  state.Class<ScriptClipInfo>("AnimatorClipInfo")
      .Property("clip", [](ScriptClipInfo& c) { return c.info.clip; })
      .Property("weight", [](ScriptClipInfo& c) { return c.info.weight; });
  using A = Animator;
  // Each Play overload passes on just the arguments it was given, so what a missing layer or time
  // means is decided by Animator and not repeated here.
  state.Class<A>("Animator")
      .Base<Component>()
      .Property(
          "runtimeAnimatorController",
          [](A& a) {
            const auto& controller = a.runtimeAnimatorController();
            return HoldController(controller);
          },
          [](A& a, const std::shared_ptr<ScriptController>& controller) {
            // Unwraps the holder. Assigning nil arrives as a null holder and clears the
            // controller.
            a.set_runtimeAnimatorController(controller ? controller->controller() : nullptr);
          })
      .Property("speed", &A::speed, &A::set_speed)
      .Property(
          "keepAnimatorStateOnDisable", [](A& a) { return a.keepAnimatorStateOnDisable; },
          [](A& a, bool keep) { a.keepAnimatorStateOnDisable = keep; })
      .Property("layerCount", &A::layerCount)
      .Method(
          "Play", [](A& a, const std::string& name) { a.Play(name); },
          [](A& a, const std::string& name, int layer) { a.Play(name, layer); },
          [](A& a, const std::string& name, int layer, float t) { a.Play(name, layer, t); })
      .Method("HasState",
              [](A& a, int layer, const std::string& name) { return a.HasState(layer, name); })
      .Method("GetLayerName", &A::GetLayerName)
      .Method("GetCurrentAnimatorStateInfo",
              [](A& a, int layer) {
                return std::make_shared<ScriptStateInfo>(a.GetCurrentAnimatorStateInfo(layer));
              })
      .Method("GetCurrentAnimatorClipInfo", [](A& a, int layer) {
        ClipInfos infos;
        // The reference is not const, so each info can be moved into its wrapper instead of
        // copied.
        for (AnimatorClipInfo& info : a.GetCurrentAnimatorClipInfo(layer)) {
          infos.items.push_back(std::make_shared<ScriptClipInfo>(std::move(info)));
        }
        // Converted to an array by Convert<ClipInfos>; a layer with no clip infos gives an empty
        // table, so scripts can loop over the result without a nil check.
        return infos;
      });
}

void RegisterAudio(lua::State& state) {
  // The getters look through the holder with get() on every read, so nothing about the clip is
  // stored twice.
  state.Class<ScriptAudioClip>("AudioClip")
      .Base<Object>()
      .Property("length", [](ScriptAudioClip& c) { return c.get().length(); })
      .Property("channels", [](ScriptAudioClip& c) { return c.get().channels(); })
      .Property("frequency", [](ScriptAudioClip& c) { return c.get().frequency(); })
      .Property("samples", [](ScriptAudioClip& c) { return c.get().samples(); });
  state.Enum<AudioRolloffMode>("AudioRolloffMode")
      .Value("Logarithmic", AudioRolloffMode::Logarithmic)
      .Value("Linear", AudioRolloffMode::Linear)
      .Value("Custom", AudioRolloffMode::Custom);
  using S = AudioSource;
  // Values with a set_ function are bound to it, so whatever that function does also happens for
  // scripts. rolloffMode, loop, playOnAwake and mute are plain members and are written directly.
  state.Class<S>("AudioSource")
      .Base<Component>()
      .Property(
          "clip", [](S& s) { return HoldClip(s.clip()); },
          [](S& s, const std::shared_ptr<ScriptAudioClip>& clip) {
            // A null holder, as when a script assigns nil, clears the clip.
            s.set_clip(clip ? clip->shared() : nullptr);
          })
      .Property("volume", &S::volume, &S::set_volume)
      .Property("time", &S::time, &S::set_time)
      .Property("spread", &S::spread, &S::set_spread)
      .Property("minDistance", &S::minDistance, &S::set_minDistance)
      .Property("maxDistance", &S::maxDistance, &S::set_maxDistance)
      .Property(
          "rolloffMode", [](S& s) { return s.rolloffMode; },
          [](S& s, AudioRolloffMode mode) { s.rolloffMode = mode; })
      .Property(
          "loop", [](S& s) { return s.loop; }, [](S& s, bool loop) { s.loop = loop; })
      .Property(
          "playOnAwake", [](S& s) { return s.playOnAwake; },
          [](S& s, bool play) { s.playOnAwake = play; })
      .Property(
          "mute", [](S& s) { return s.mute; }, [](S& s, bool mute) { s.mute = mute; })
      .Property("isPlaying", &S::isPlaying)
      .Method("Play", &S::Play)
      .Method("PlayDelayed", &S::PlayDelayed)
      .Method("Stop", &S::Stop)
      .Method("Pause", &S::Pause)
      .Method("UnPause", &S::UnPause);
}

template <class R>
void RendererBase(lua::State& state, const char* name) {
  // Registers a renderer type that adds no members of its own to Renderer. The template keyword is
  // needed because the type of Class<R> depends on R.
  state.Class<R>(name).template Base<Renderer>();
}

void RegisterRenderers(lua::State& state, Engine* engine) {
  using M = Material;
  // The argument picks the constructor: a string makes a material named "New Material" with that
  // shader, and a material makes a clone that keeps the source's name.
  state.Class<M>("Material")
      .Base<Object>()
      .Constructor(
          [](const std::string& shader) { return std::make_shared<M>("New Material", shader); },
          [](const std::shared_ptr<M>& source) { return source->Clone(source->name()); })
      .Property(
          "shader", [](M& m) { return m.shader(); },
          [](M& m, const std::string& shader) { m.set_shader(shader); })
      .Property("color", &M::color, &M::set_color)
      .Property("renderQueue", &M::renderQueue, &M::set_renderQueue)
      .Method("SetColor",
              [](M& m, const std::string& property, const Color& c) { m.SetColor(property, c); })
      .Method("GetColor", [](M& m, const std::string& property) { return m.GetColor(property); })
      .Method("HasProperty",
              [](M& m, const std::string& property) { return m.HasProperty(property); });
  using R = Renderer;
  // The two list properties replace the whole list on assignment. Writing to one slot of a table
  // that was read changes that table alone until it is assigned back.
  state.Class<R>("Renderer")
      .Base<Component>()
      .Property("material", &R::material, &R::set_material)
      .Property("sharedMaterial", &R::sharedMaterial, &R::set_sharedMaterial)
      .Property(
          "materials", [](R& r) { return Materials{r.materials()}; },
          [](R& r, const Materials& list) { r.set_materials(list.items); })
      .Property(
          "sharedMaterials", [](R& r) { return Materials{r.sharedMaterials()}; },
          [](R& r, const Materials& list) { r.set_sharedMaterials(list.items); })
      .Property("sortingLayerName", &R::sortingLayerName, &R::set_sortingLayerName)
      .Property("sortingLayerID", &R::sortingLayerID)
      .Property("sortingOrder", &R::sortingOrder, &R::set_sortingOrder)
      .Property("bounds", &R::bounds);
  RendererBase<MeshRenderer>(state, "MeshRenderer");
  RendererBase<SkinnedMeshRenderer>(state, "SkinnedMeshRenderer");
  using SR = SpriteRenderer;
  state.Class<SR>("SpriteRenderer")
      .Base<Renderer>()
      .Property(
          "sprite", [](SR& s) { return s.sprite(); },
          [](SR& s, const std::string& sprite) { s.set_sprite(sprite); })
      .Property("color", &SR::color, &SR::set_color)
      .Property(
          "flipX", [](SR& s) { return s.flipX; }, [](SR& s, bool flip) { s.flipX = flip; })
      .Property(
          "flipY", [](SR& s) { return s.flipY; }, [](SR& s, bool flip) { s.flipY = flip; });
  // An empty type that serves as the key for a class with nothing but static functions; no object
  // of it is created.
  struct SortingLayerTag {};
  state.Class<SortingLayerTag>("SortingLayer")
      .StaticMethod("NameToID",
                    [engine](const std::string& name) {
                      // The world is looked up through the engine on each call, so no reference to
                      // it or to its sorting layers is kept between calls.
                      return FxWorld::Of(*engine).sortingLayers().NameToID(name);
                    })
      .StaticMethod("IDToName",
                    [engine](int id) { return FxWorld::Of(*engine).sortingLayers().IDToName(id); });
}

}  // namespace

// The engine's address goes to RegisterRenderers alone, where the SortingLayer lambdas store it.
// The engine must therefore outlive every script call to them.
void RegisterFx(lua::State& state, Engine& engine) {
  RegisterParticles(state);
  RegisterAnimation(state);
  RegisterAudio(state);
  RegisterRenderers(state, &engine);
}

}  // namespace qorvale::platform::engine
