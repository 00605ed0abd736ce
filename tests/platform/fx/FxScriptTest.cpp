// The fx pieces end to end: a bundle holding a controller and a template with every piece,
// made into objects and driven from a script through the script types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/assets/AnimatorController.h"
#include "platform/assets/AssetBundle.h"
#include "platform/assets/BundleWriter.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/engine/Transform.h"
#include "platform/fx/Animator.h"
#include "platform/fx/AudioSource.h"
#include "platform/fx/CurveAnimation.h"
#include "platform/fx/ParticleSystem.h"
#include "platform/fx/Renderers.h"
#include "platform/lua/AssetBindings.h"
#include "platform/runtime/Runtime.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using platform::AssetType;

// Used twice: as a bundle asset of its own and, spliced into kHero, as the inline controller of
// the Animator. It has to stay a bare JSON object for the splice to work.
constexpr const char* kController = R"({"layers": [{"defaultState": "Idle", "states": [
  {"name": "Idle", "clip": "hero_idle", "length": 2, "loop": true},
  {"name": "Attack", "clip": "hero_attack", "length": 0.5}]}]})";

// The leading std::string is needed because two character pointers can't be joined with +. The
// numbers in here are the source of those expected further down: delay 0.2, rate 10 and a burst of
// 4 give the particle counts, and the position curve from 0 to 2 gives the height of Glow.
const std::string kHero = std::string(R"({"name": "Hero", "children": [
  {"name": "Body", "components": [
    {"type": "Animator", "fields": {"speed": 1, "controller": )") +
                          kController + R"(}},
    {"type": "SkinnedMeshRenderer", "fields": {
      "materials": [{"name": "HeroSkin", "shader": "Mobile/Diffuse", "color": [1, 1, 1, 1]},
                    {"name": "HeroEyes", "renderQueue": 2450}],
      "bounds": {"center": [0, 1, 0], "size": [1, 2, 1]},
      "sortingLayerName": "Units", "sortingOrder": 3}},
    {"type": "AudioSource", "fields": {
      "clip": {"name": "step", "length": 0.5}, "playOnAwake": false, "loop": true,
      "volume": 0.5, "rolloffMode": "Linear", "spread": 360, "minDistance": 1,
      "maxDistance": 20}}]},
  {"name": "Glow", "components": [
    {"type": "ParticleSystem", "fields": {
      "duration": 1, "loop": false, "startDelay": 0.2, "startLifetime": 0.5,
      "rateOverTime": 10, "bursts": [{"time": 0, "count": 4}], "maxParticles": 50,
      "playOnAwake": true}},
    {"type": "CurveAnimation", "fields": {
      "duration": 1, "loop": true,
      "position": [{"time": 0, "value": [0, 0, 0]}, {"time": 1, "value": [0, 2, 0]}],
      "scale": [{"time": 0, "value": [1, 1, 1]}]}},
    {"type": "SpriteRenderer", "fields": {"sprite": "glow", "color": [1, 0.5, 0, 1]}}]}]})";

// Each test starts from a bundle built in memory, written and read back through the real writer
// and loader, so no files on disk are involved. Tests instantiate the template themselves, since
// some need only the bundle.
class FxScriptTest : public testing::ScriptFixture {
 protected:
  FxScriptTest() {
    // The frame rate is set before the first Tick so that frames advance by 0.1 s. That first Tick
    // is spent here, which lets the tests count their own frames from a running clock.
    engine().time().set_targetFrameRate(10);
    platform::BundleWriter writer;
    writer.Add("fx/hero.controller", AssetType::AnimatorController, kController);
    writer.Add("fx/Hero.tpl", AssetType::Template, kHero);
    bundle = runtime->assets().LoadFromMemory(writer.Finish(), "fx_bundle");
    engine().Tick();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      engine().Tick();
    }
  }
  // The template only describes components by type name; the runtime's component registry is what
  // turns those names and fields into objects.
  platform::SceneObject* Instantiate() {
    return bundle->LoadAsset<platform::ObjectTemplate>("fx/Hero.tpl")
        ->Instantiate(engine(), runtime->components());
  }
  template <class T>
  T* On(platform::SceneObject* root, const char* child) {
    // Nothing is checked for null along the way, so child has to name an object that the template
    // really makes below root.
    return root->transform()->Find(child)->gameObject()->GetComponent<T>();
  }

  std::shared_ptr<platform::AssetBundle> bundle;
};

TEST_F(FxScriptTest, ATemplateInABundleMakesEveryPieceWithItsFields) {
  const auto controller =
      bundle->LoadAsset<platform::RuntimeAnimatorController>("fx/hero.controller");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->animationClips().size(), 2u);

  platform::SceneObject* hero = Instantiate();
  auto* animator = On<platform::Animator>(hero, "Body");
  EXPECT_EQ(animator->GetCurrentAnimatorStateInfo(0).name, "Idle");
  auto* skin = On<platform::SkinnedMeshRenderer>(hero, "Body");
  ASSERT_EQ(skin->sharedMaterials().size(), 2u);
  EXPECT_EQ(skin->sharedMaterials()[0]->shader(), "Mobile/Diffuse");
  EXPECT_EQ(skin->sharedMaterials()[1]->renderQueue(), 2450);
  EXPECT_EQ(skin->sortingLayerName(), "Units");
  EXPECT_EQ(skin->sortingOrder(), 3);
  EXPECT_FLOAT_EQ(skin->bounds().center.y, 1);
  auto* audio = On<platform::AudioSource>(hero, "Body");
  EXPECT_FLOAT_EQ(audio->clip()->length(), 0.5f);
  EXPECT_EQ(audio->rolloffMode, platform::AudioRolloffMode::Linear);
  // The template turns playOnAwake off for this source and on for the particle system, so the two
  // checks together show that the field is set before the component awakens.
  EXPECT_FALSE(audio->isPlaying());
  auto* glow = On<platform::ParticleSystem>(hero, "Glow");
  // No frame has run since the object was made, so the system is still within its 0.2 s start
  // delay. Waiting counts as playing.
  EXPECT_TRUE(glow->isPlaying());
  EXPECT_EQ(glow->bursts().size(), 1u);
  auto* sprite = On<platform::SpriteRenderer>(hero, "Glow");
  EXPECT_EQ(sprite->sprite(), "glow");
  EXPECT_TRUE(On<platform::CurveAnimation>(hero, "Glow")->loop);

  // Three frames are 0.3 s, of which 0.2 go to the delay. The remaining 0.1 s holds the burst of 4
  // and one particle from the rate of 10 a second. The curve has no delay: 0.3 of the way from 0
  // to 2 is 0.6.
  Frames(3);
  EXPECT_EQ(glow->particleCount(), 5) << "the burst after the delay, then one from the rate";
  EXPECT_NEAR(hero->transform()->Find("Glow")->localPosition().y, 0.6f, 1e-4f);
}

TEST_F(FxScriptTest, BadFieldsNameTheComponentAndField) {
  struct Case {
    const char* component;
    const char* error;
  };
  // Each entry is the JSON of one component with a single mistake, and the expected text is a
  // fragment of the message. The last one shows that curve keys lie on a scale from 0 to 1, so
  // they are fractions of the duration and not seconds; kHero uses a duration of 1, where the two
  // are the same.
  for (const Case& c : std::vector<Case>{
           {R"({"type": "ParticleSystem", "fields": {"duration": 0}})", "duration must be above 0"},
           {R"({"type": "ParticleSystem", "fields": {"bursts": [{"time": 1}]}})", "needs 'count'"},
           {R"({"type": "AudioSource", "fields": {"rolloffMode": "Loud"}})", "no roll-off mode"},
           {R"({"type": "AudioSource", "fields": {"clip": {"name": "x", "length": 0}}})",
            "length must be above 0"},
           {R"({"type": "Animator", "fields": {"controller": {"layers": []}}})",
            "at least one layer"},
           {R"({"type": "MeshRenderer", "fields": {"materials": [{"colour": [1, 1, 1]}]}})",
            "a material has no 'colour'"},
           {R"({"type": "CurveAnimation", "fields": {"scale": [{"time": 2, "value": [1, 1, 1]}]}})",
            "from 0 to 1"}}) {
    SCOPED_TRACE(c.component);
    const std::string description =
        std::string(R"({"name": "Fx", "components": [)") + c.component + "]}";
    // Parsing stays outside the try on purpose of the check: a template with bad fields still
    // parses, and the mistake comes to light only when Instantiate applies the fields to a
    // component.
    const auto parsed = platform::ObjectTemplate::Parse(
        "Fx.tpl", {reinterpret_cast<const std::uint8_t*>(description.data()), description.size()});
    try {
      parsed->Instantiate(engine(), runtime->components());
      ADD_FAILURE() << "accepted";
    } catch (const platform::TemplateError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(c.error));
    }
  }
}

// Mismatches are collected in a global table instead of raising an error, so one run reports all
// of them. near calls check only when the difference is above 1e-3, at which point the values
// differ and the failure is recorded.
constexpr const char* kChecks = R"(
  failures = {}
  function check(name, got, want)
    if got ~= want then
      failures[#failures + 1] = name .. ": got " .. tostring(got) .. ", want " .. tostring(want)
    end
  end
  function near(name, got, want)
    if math.abs(got - want) > 1e-3 then check(name, got, want) end
  end
)";

// Bundle loads hand scripts an asset of whatever type it is; a controller is its own class.
TEST_F(FxScriptTest, ABundlesControllerReachesScriptsAsItsOwnClass) {
  // The asset goes in as a controller and comes out behind a common holder type, so the type name
  // is what tells whether the concrete class was recognized.
  const auto held = platform::HoldAnyAsset(
      bundle->LoadAsset<platform::RuntimeAnimatorController>("fx/hero.controller"));
  ASSERT_NE(held, nullptr);
  EXPECT_STREQ(held->TypeName(), "RuntimeAnimatorController");
}

// The script runs in two parts with frames between them. Its variables are globals, so the second
// part still finds ps, animator, audio and glow from the first.
TEST_F(FxScriptTest, ScriptsDriveEveryPieceThroughItsMembers) {
  LuaManager::Instance().Create();
  Run(kChecks);
  Instantiate();
  // Simulate restarts and runs 0.5 s: after the 0.2 s delay, 0.3 s are left for the burst of 4 and
  // 3 from the rate, 7 in all. The new burst of 10 and the cleared delay then set up the count
  // checked after the frames. The bounds have centre 1 and height 2, so their top is at 2. Lists
  // reach Lua counted from 1, hence sharedMaterials[2] for HeroEyes. Reset on the curve and
  // PlayDelayed on the audio come before any frame, so both are timed from the same moment.
  Run(R"(
    body = SceneObject.Find('Body')
    glow = SceneObject.Find('Glow')
    ps = glow:GetComponent('ParticleSystem')
    ps:Simulate(0.5, true, true)
    check('a playing system plays on after Simulate', ps.isPlaying, true)
    check('burst and rate', ps.particleCount, 7)
    ps.bursts = {{time = 0, count = 10}}
    check('bursts back', ps.bursts[1].count, 10)
    ps:Stop(true, ParticleSystemStopBehavior.StopEmittingAndClear)
    check('stopped', ps.isStopped, true)
    check('alive', ps:IsAlive(), false)
    ps.startDelay = 0
    ps:Play()
    check('playing', ps.isPlaying, true)

    added = SceneObject.New('extra'):AddComponent('ParticleSystem')
    check('added plays on awake', added.isPlaying, true)

    animator = body:GetComponent('Animator')
    check('state', animator:GetCurrentAnimatorStateInfo(0).name, 'Idle')
    check('has attack', animator:HasState(0, 'Attack'), true)
    animator:Play('Attack', 0, 0)
    info = animator:GetCurrentAnimatorStateInfo(0)
    check('is attack', info:IsName('Attack'), true)
    check('clip', animator:GetCurrentAnimatorClipInfo(0)[1].clip.name, 'hero_attack')
    near('clip length', animator:GetCurrentAnimatorClipInfo(0)[1].clip.length, 0.5)
    near('helper clip length', Helper.GetCurAnimationClipLength(animator), 0.5)
    check('controller', animator.runtimeAnimatorController.layerCount, 1)
    animator.speed = 2

    audio = body:GetComponent('AudioSource')
    check('clip length', audio.clip.length, 0.5)
    audio.rolloffMode = AudioRolloffMode.Logarithmic
    audio.volume = 1
    audio:PlayDelayed(0.2)
    check('waiting', audio.isPlaying, false)

    skin = body:GetComponent('SkinnedMeshRenderer')
    skin.material.color = Color.New(1, 0, 0, 1)
    check('own material', skin.material.name, 'HeroSkin (Instance)')
    check('shared untouched', skin.sharedMaterials[2].name, 'HeroEyes')
    mat = Material.New('Unlit/Texture')
    mat:SetColor('_TintColor', Color.New(0, 1, 0, 1))
    mat.renderQueue = 3100
    skin.sharedMaterial = mat
    check('set material', skin.sharedMaterial.shader, 'Unlit/Texture')
    check('tint', skin.sharedMaterial:GetColor('_TintColor').g, 1)
    near('bounds', skin.bounds.max.y, 2)
    check('sorting layer', SortingLayer.IDToName(skin.sortingLayerID), 'Units')
    check('unknown sorting layer', SortingLayer.NameToID('Nowhere'), 0)
    check('layer names', LayerMask.LayerToName(LayerMask.NameToLayer('UI')), 'UI')
    glow:GetComponent('CurveAnimation'):Reset()
  )");
  // An empty string means that no check failed; otherwise the comparison prints every recorded
  // line. The table is then emptied so the second part reports only its own.
  EXPECT_EQ(Eval<std::string>("table.concat(failures, '\\n')"), "");
  Run("failures = {}");

  // These two frames, 0.2 s, feed every number below: Attack plays 0.2 * 2 / 0.5 = 0.8 of its
  // clip, the audio delay has just run out with the clip at 0, the particles are the burst of 10
  // plus 2 from the rate, and the curve stands at 0.2.
  Frames(2);
  Run(R"(
    near('attack at double speed', animator:GetCurrentAnimatorStateInfo(0).normalizedTime, 0.8)
    check('audio started', audio.isPlaying, true)
    near('audio time', audio.time, 0)
    check('particles', ps.particleCount, 12)
    near('curve', glow:GetComponent('CurveAnimation').time, 0.2)
  )");
  EXPECT_EQ(Eval<std::string>("table.concat(failures, '\\n')"), "");
  // The range check of the C++ setter has to arrive in Lua as an ordinary error that pcall can
  // catch, with its message intact.
  Run("ok, message = pcall(function() ps.duration = 0 end)");
  EXPECT_THAT(Eval<std::string>("message"), ::testing::HasSubstr("duration must be above 0"));
}

}  // namespace
}  // namespace qorvale
