#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/assets/AssetBundle.h"
#include "platform/engine/Object.h"
#include "platform/lua/State.h"

// The platform's assets and bundles as scripts hold them. Assets are shared and immutable,
// so a script gets a handle that keeps its asset alive for as long as the script value
// lives; every read hands out a new handle.
namespace qorvale::platform {

class ComponentRegistry;
class Engine;

// Shown to scripts as the class of its asset's type ("TextAsset", "Texture2D", "Sprite",
// "SpriteAtlas", "AudioClip", "Font", "ObjectTemplate", "SceneAsset"), named as its asset.
class ScriptAsset : public Object {
 public:
  const std::shared_ptr<const Asset>& asset() const { return asset_; }
  const char* TypeName() const override;

 protected:
  explicit ScriptAsset(std::shared_ptr<const Asset> asset);

 private:
  std::shared_ptr<const Asset> asset_;
};

// What every texture has; a loaded image is a Texture2D.
class ScriptTexture : public ScriptAsset {
 protected:
  using ScriptAsset::ScriptAsset;
};

template <class A, class Base = ScriptAsset>
class ScriptAssetOf final : public Base {
 public:
  explicit ScriptAssetOf(std::shared_ptr<const A> asset) : Base(std::move(asset)) {}
  const A& get() const { return static_cast<const A&>(*this->asset()); }
  std::shared_ptr<const A> shared() const {
    return std::static_pointer_cast<const A>(this->asset());
  }
};

template <class A>
struct ScriptAssetBase {
  using Type = ScriptAsset;
};
template <>
struct ScriptAssetBase<Texture2D> {
  using Type = ScriptTexture;
};

// The handle class of an asset type. The binding of a type not registered here (AudioClip)
// registers this class under the type's name.
template <class A>
using AssetHandle = ScriptAssetOf<A, typename ScriptAssetBase<A>::Type>;

template <class A>
std::shared_ptr<AssetHandle<A>> HoldAsset(std::shared_ptr<const A> asset) {
  return asset ? std::make_shared<AssetHandle<A>>(std::move(asset)) : nullptr;
}
// The handle of the asset's own type, null for null; typed as Object so that a type without
// a script class of its own (SceneAsset) still reaches scripts.
std::shared_ptr<Object> HoldAnyAsset(std::shared_ptr<const Asset> asset);

class ScriptBundle final : public Object {
 public:
  explicit ScriptBundle(std::shared_ptr<AssetBundle> bundle)
      : Object(bundle->name()), bundle_(std::move(bundle)) {}
  const std::shared_ptr<AssetBundle>& bundle() const { return bundle_; }
  const char* TypeName() const override { return "AssetBundle"; }

 private:
  std::shared_ptr<AssetBundle> bundle_;
};

std::shared_ptr<ScriptBundle> HoldBundle(std::shared_ptr<AssetBundle> bundle);
std::shared_ptr<AssetBundle> HeldBundle(const std::shared_ptr<ScriptBundle>& bundle);

// The asset type a script names by an asset class or its name (TextAsset, Texture2D or
// Texture, Sprite, SpriteAtlas, AudioClip, Font, ObjectTemplate or SceneObject for a
// template), for typed loads.
struct AssetTypeArg {
  AssetType type;
};

// What a widget names its picture by: a name, or an asset handle giving its asset's name.
struct AssetName {
  std::string name;
};

// The first asset of that name in the bundle, whatever its type; null when it has none.
std::shared_ptr<const Asset> LoadAnyAsset(AssetBundle& bundle, std::string_view name);

namespace engine {

// What templates are instantiated with; both must outlive the script state.
struct AssetServices {
  Engine& engine;
  const ComponentRegistry& components;
};

// Texture, Texture2D, TextAsset, Sprite, SpriteAtlas, Font, ObjectTemplate and AssetBundle.
// Object must be registered first.
void RegisterAssets(lua::State& state, const AssetServices& services);

}  // namespace engine

}  // namespace qorvale::platform

namespace qorvale::lua {

template <>
struct Convert<platform::AssetTypeArg> {
  static constexpr const char* kScriptType = "table|string";
  static platform::AssetTypeArg Get(lua_State* L, int index);
  static bool Is(lua_State* L, int index);
};

template <>
struct Convert<platform::AssetName> {
  static constexpr const char* kScriptType = "string|Object";
  static platform::AssetName Get(lua_State* L, int index);
  static bool Is(lua_State* L, int index);
};

}  // namespace qorvale::lua
