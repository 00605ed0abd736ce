/*
 * Makes the display components known in two steps: the registry learns how to fill their designer
 * fields from a FieldValue, and the Lua state learns the classes, fields and methods that scripts
 * may use. The overload that takes a state runs the registry step first, then declares the script
 * classes. Script calls go through small lambdas that forward to the component, with SetAtlas
 * first passing its argument through AtlasArgument. RawHotTexture and Move get registry entries
 * but no script class here.
 */
#include "components/DisplayHelpers.h"

#include <stdexcept>

#include "components/AniComp.h"
#include "components/Move.h"
#include "components/SpriteAnimationComp.h"
#include "components/WidgetFillers.h"
#include "resources/ResourcesApi.h"

namespace qorvale::components {

namespace {

using platform::FieldValue;

// Turns a script's object into shared ownership of an atlas. Null stays null, so nil can take the
// atlas away; an object for which HeldAtlas yields nothing raises invalid_argument with its actual
// type name, so a wrong argument is not mistaken for nil.
std::shared_ptr<const platform::SpriteAtlas> AtlasArgument(const platform::Object* atlas) {
  if (atlas == nullptr) {
    return nullptr;
  }
  auto held = resources::HeldAtlas(*atlas);
  if (held == nullptr) {
    throw std::invalid_argument(std::string("a SpriteAtlas is needed, not a ") + atlas->TypeName());
  }
  return held;
}

}  // namespace

void RegisterDisplayHelpers(platform::ComponentRegistry& registry) {
  // RawImageAssist stands for the whole group: finding it means the group is registered, so a
  // second call changes nothing. Registering that one name elsewhere beforehand would therefore
  // skip the other five as well.
  if (registry.Find("RawImageAssist") != nullptr) {
    return;
  }
  registry.Register<RawImageAssist>("RawImageAssist")
      .Field("imageName",
             [](RawImageAssist& c, const FieldValue& v) { c.imageName = v.AsString(); });
  registry.Register<RawHotTexture>("RawHotTexture")
      .Field("texture_name",
             [](RawHotTexture& c, const FieldValue& v) { c.texture_name = v.AsString(); });
  registry.Register<TextAssist>("TextAssist")
      .Field("fontName", [](TextAssist& c, const FieldValue& v) { c.fontName = v.AsString(); });
  registry.Register<SpriteAnimationComp>("SpriteAnimationComp")
      .Field("atlasName",
             [](SpriteAnimationComp& c, const FieldValue& v) { c.atlasName = v.AsString(); })
      .Field("prefixName",
             [](SpriteAnimationComp& c, const FieldValue& v) { c.prefixName = v.AsString(); })
      .Field("framePerSecond",
             [](SpriteAnimationComp& c, const FieldValue& v) { c.framePerSecond = v.AsInt(); });
  registry.Register<AniComp>("AniComp");
  registry.Register<Move>("Move").Field(
      "MoveSpeed", [](Move& c, const FieldValue& v) { c.MoveSpeed = v.AsFloat(); });
}

void RegisterDisplayHelpers(lua::State& state, platform::ComponentRegistry& registry) {
  // The early return in there ends only the registry step; the classes below are still declared
  // for this state when the registry was filled earlier.
  RegisterDisplayHelpers(registry);
  state.Class<RawImageAssist>("RawImageAssist")
      .Base<platform::Component>()
      .Field("imageName", &RawImageAssist::imageName);
  state.Class<TextAssist>("TextAssist")
      .Base<platform::Component>()
      .Field("fontName", &TextAssist::fontName)
      .Method("Reflush", [](TextAssist& c) { c.Reflush(); });
  // OnEnable and LateUpdate are the component's regular per-enable and per-frame methods. A script
  // that calls LateUpdate itself steps the animation once more and adds the same frame's delta
  // time again.
  state.Class<SpriteAnimationComp>("SpriteAnimationComp")
      .Base<platform::Component>()
      .Field("atlasName", &SpriteAnimationComp::atlasName)
      .Field("prefixName", &SpriteAnimationComp::prefixName)
      .Field("framePerSecond", &SpriteAnimationComp::framePerSecond)
      .Method("OnEnable", [](SpriteAnimationComp& c) { c.OnEnable(); })
      .Method("SetAtlas", [](SpriteAnimationComp& c,
                             const platform::Object* atlas) { c.SetAtlas(AtlasArgument(atlas)); })
      .Doc("a SpriteAtlas that HotResManager.ReadAtlas gave; nil takes the atlas away")
      .Method("LateUpdate", [](SpriteAnimationComp& c) { c.LateUpdate(); });
  using Name = std::optional<std::string>;
  // The optional string keeps a missing name apart from an empty one on its way to AniComp.
  state.Class<AniComp>("AniComp")
      .Base<platform::Component>()
      .Method("UpdateAnimator", [](AniComp& c) { c.UpdateAnimator(); })
      .Method("PlayAnimation", [](AniComp& c, const Name& aniName) { c.PlayAnimation(aniName); })
      .Method("GetCurAniName", [](AniComp& c) { return c.GetCurAniName(); })
      .Method("GetCurAniClip", [](AniComp& c) { return c.GetCurAniClip(); })
      .Method("GetLastAni", [](AniComp& c) { return c.GetLastAni(); })
      .Method("PlaySound", [](AniComp& c, const Name& strSoundFile, float delay) {
        c.PlaySound(strSoundFile, delay);
      });
}

}  // namespace qorvale::components
