/*
 * Wraps platform assets and bundles in handles that scripts can hold, and registers the script
 * classes for them. A load finds the asset in the bundle, either under a requested type or by
 * trying the types in turn, and HoldAnyAsset then picks the handle class from the asset's type
 * tag. The Convert specialisations turn script arguments into asset types and names, and turn
 * lists into script arrays. One table of class names serves both directions: reading the type a
 * script names and reporting the class of a handle.
 */
#include "platform/lua/AssetBindings.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/lua/FxBindings.h"
#include "platform/lua/Internal.h"

namespace qorvale::platform {

namespace {

// A class name paired with the asset type it stands for. Several names may share a type, as
// Texture2D and Texture do.
struct AssetClass {
  std::string_view name;
  AssetType type;
};

// The class names scripts give for typed loads; the first of each type is its handle's class.
constexpr std::array<AssetClass, 11> kAssetClasses = {{
    {"TextAsset", AssetType::Text},
    {"Texture2D", AssetType::Texture},
    {"Sprite", AssetType::Sprite},
    {"SpriteAtlas", AssetType::SpriteAtlas},
    {"AudioClip", AssetType::AudioClip},
    {"Font", AssetType::Font},
    {"ObjectTemplate", AssetType::Template},
    {"SceneAsset", AssetType::Scene},
    {"RuntimeAnimatorController", AssetType::AnimatorController},
    {"Texture", AssetType::Texture},
    {"SceneObject", AssetType::Template},
}};

// The match is exact and case-sensitive. An unknown name gives nullopt, which the AssetTypeArg
// conversion turns into a TypeError.
std::optional<AssetType> AssetTypeNamed(std::string_view name) {
  for (const AssetClass& entry : kAssetClasses) {
    if (entry.name == name) return entry.type;
  }
  return std::nullopt;
}

// Handles as a script array, in order.
template <class H>
struct HandleList {
  std::vector<std::shared_ptr<H>> items;
};

// A type of its own, so that Convert can be specialised to push it as a script array.
struct NameList {
  std::vector<std::string> names;
};

}  // namespace

// The asset must not be null, because its name is read here. The Object base is initialised before
// asset_, so the name is taken before the pointer is moved away.
ScriptAsset::ScriptAsset(std::shared_ptr<const Asset> asset)
    : Object(asset->name()), asset_(std::move(asset)) {}

const char* ScriptAsset::TypeName() const {
  for (const AssetClass& entry : kAssetClasses) {
    // The scan stops at the first entry of the type, so a template reports "ObjectTemplate" and
    // not "SceneObject"; reordering the table would change this. data() works as a C string
    // because each name views a whole literal.
    if (entry.type == asset_->type()) return entry.name.data();
  }
  return "Object";
}

// The casts are unchecked, so the type tag must agree with the asset's real class. A new asset
// type needs a case here, since a type without one falls through to the null at the end.
std::shared_ptr<Object> HoldAnyAsset(std::shared_ptr<const Asset> asset) {
  if (!asset) return nullptr;
  switch (asset->type()) {
    case AssetType::Text:
      return HoldAsset(std::static_pointer_cast<const TextAsset>(std::move(asset)));
    case AssetType::Texture:
      return HoldAsset(std::static_pointer_cast<const Texture2D>(std::move(asset)));
    case AssetType::Sprite:
      return HoldAsset(std::static_pointer_cast<const Sprite>(std::move(asset)));
    case AssetType::SpriteAtlas:
      return HoldAsset(std::static_pointer_cast<const SpriteAtlas>(std::move(asset)));
    case AssetType::AudioClip:
      return HoldAsset(std::static_pointer_cast<const AudioClip>(std::move(asset)));
    case AssetType::Font:
      return HoldAsset(std::static_pointer_cast<const Font>(std::move(asset)));
    case AssetType::Template:
      return HoldAsset(std::static_pointer_cast<const ObjectTemplate>(std::move(asset)));
    case AssetType::Scene:
      return HoldAsset(std::static_pointer_cast<const SceneAsset>(std::move(asset)));
    case AssetType::AnimatorController:
      // Controllers get their handle from HoldController rather than from the AssetHandle template
      // used by the other cases.
      return engine::HoldController(
          std::static_pointer_cast<const RuntimeAnimatorController>(std::move(asset)));
  }
  return nullptr;
}

std::shared_ptr<ScriptBundle> HoldBundle(std::shared_ptr<AssetBundle> bundle) {
  // ScriptBundle's constructor reads the bundle's name, so null has to be turned away before it is
  // built.
  return bundle ? std::make_shared<ScriptBundle>(std::move(bundle)) : nullptr;
}

// The reverse of HoldBundle: it unwraps the handle and passes null through as null.
std::shared_ptr<AssetBundle> HeldBundle(const std::shared_ptr<ScriptBundle>& bundle) {
  return bundle ? bundle->bundle() : nullptr;
}

std::shared_ptr<const Asset> LoadAnyAsset(AssetBundle& bundle, std::string_view name) {
  // Type numbers are tried upwards from 1, so when a name exists under two types the lower number
  // wins. The search ends at the first number that stands for no type, so the numbers must run
  // without gaps; any type beyond a gap would not be found.
  for (std::uint8_t number = 1;; ++number) {
    const auto type = AssetTypeFromNumber(number);
    if (!type) return nullptr;
    if (auto asset = bundle.LoadAsset(name, *type)) return asset;
  }
}

}  // namespace qorvale::platform

namespace qorvale::lua {

platform::AssetTypeArg Convert<platform::AssetTypeArg>::Get(lua_State* L, int index) {
  std::string name;
  // lua_type is used because lua_isstring would also accept numbers.
  if (lua_type(L, index) == LUA_TSTRING) {
    name = lua_tostring(L, index);
  } else if (const detail::TypeInfo* info =
                 lua_istable(L, index) ? detail::TypeOf(L, index) : nullptr) {
    // A class table counts by its name alone, so it is looked up in kAssetClasses just as a string
    // would be.
    name = info->name;
  } else {
    detail::ThrowExpected(L, index, "asset type (an asset class or its name)");
  }
  if (const auto type = platform::AssetTypeNamed(name)) return {*type};
  throw TypeError("'" + name + "' is no asset type");
}

// Tests only the kind of value, not whether it names an asset type. An unknown string such as
// "Foo" passes here and makes Get throw.
bool Convert<platform::AssetTypeArg>::Is(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TSTRING ||
         (lua_istable(L, index) && detail::TypeOf(L, index) != nullptr);
}

platform::AssetName Convert<platform::AssetName>::Get(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) return {lua_tostring(L, index)};
  platform::Object* object = nullptr;
  // Only a live object is inspected, and the cast then rejects objects that are not asset handles.
  // A destroyed handle ends up at the error below, like any other wrong value.
  if (detail::PeekObject(L, index, &object) == detail::ObjectState::kAlive) {
    if (auto* asset = dynamic_cast<platform::ScriptAsset*>(object)) return {asset->name()};
  }
  detail::ThrowExpected(L, index, "asset name or asset");
}

// Accepts the same values as Get, so a value that passes here converts without an error.
bool Convert<platform::AssetName>::Is(lua_State* L, int index) {
  platform::Object* object = nullptr;
  return lua_type(L, index) == LUA_TSTRING ||
         (detail::PeekObject(L, index, &object) == detail::ObjectState::kAlive &&
          dynamic_cast<platform::ScriptAsset*>(object) != nullptr);
}

// The element type shown for a handle list: "Object[]" unless a specialisation, such as the one
// for sprites, names something narrower.
template <class H>
struct HandleListName {
  static constexpr const char* kName = "Object[]";
};
template <>
struct HandleListName<platform::AssetHandle<platform::Sprite>> {
  static constexpr const char* kName = "Sprite[]";
};

template <class H>
struct Convert<platform::HandleList<H>> {
  static constexpr const char* kScriptType = HandleListName<H>::kName;
  static void Push(lua_State* L, const platform::HandleList<H>& list) {
    // Reserves the array part up front, so the table need not grow while it is filled.
    lua_createtable(L, static_cast<int>(list.items.size()), 0);
    int n = 0;
    for (const auto& item : list.items) {
      Convert<std::shared_ptr<H>>::Push(L, item);
      // Script arrays count from 1, hence the increment before use: three items land at 1, 2 and
      // 3. lua_rawseti pops the value just pushed, which leaves the table on top for the next
      // round and as the result.
      lua_rawseti(L, -2, ++n);
    }
  }
};

template <>
struct Convert<platform::NameList> {
  static constexpr const char* kScriptType = "string[]";
  static void Push(lua_State* L, const platform::NameList& list) {
    lua_createtable(L, static_cast<int>(list.names.size()), 0);
    int n = 0;
    for (const auto& name : list.names) {
      // Pushed with its length, so a name containing a zero byte is kept whole.
      lua_pushlstring(L, name.data(), name.size());
      lua_rawseti(L, -2, ++n);
    }
  }
};

}  // namespace qorvale::lua

namespace qorvale::platform::engine {

namespace {

using TextHandle = AssetHandle<TextAsset>;
using TextureHandle = AssetHandle<Texture2D>;
using SpriteHandle = AssetHandle<Sprite>;
using AtlasHandle = AssetHandle<SpriteAtlas>;
using FontHandle = AssetHandle<Font>;
using TemplateHandle = AssetHandle<ObjectTemplate>;

void RegisterPictures(lua::State& state) {
  // Registered before Texture2D, which names it as its base and inherits width and height.
  // ScriptTexture knows its asset only as an Asset; the cast to Texture2D relies on the Texture2D
  // handle being the one class built on it.
  state.Class<ScriptTexture>("Texture")
      .Base<Object>()
      .Property("width",
                [](ScriptTexture& t) { return static_cast<const Texture2D&>(*t.asset()).width(); })
      .Property("height", [](ScriptTexture& t) {
        return static_cast<const Texture2D&>(*t.asset()).height();
      });
  state.Class<TextureHandle>("Texture2D").Base<ScriptTexture>();

  state.Class<SpriteHandle>("Sprite")
      .Base<Object>()
      .Property("rect", [](SpriteHandle& s) { return s.get().rect(); })
      .Doc("in pixels of its texture, from the top left")
      .Property("border", [](SpriteHandle& s) { return s.get().border(); })
      .Doc("left, bottom, right and top border in pixels")
      .Property("texture", [](SpriteHandle& s) { return HoldAsset(s.get().texture()); });

  state.Class<AtlasHandle>("SpriteAtlas")
      .Base<Object>()
      .Property("spriteCount", [](AtlasHandle& a) { return a.get().spriteCount(); })
      .Method("GetSprite",
              [](AtlasHandle& a, const std::string& name) {
                return HoldAsset(a.get().GetSprite(name));
              })
      .Doc("nil when the atlas has no sprite of that name")
      .Method("GetSprites",
              [](AtlasHandle& a) {
                HandleList<SpriteHandle> list;
                for (const auto& name : a.get().spriteNames()) {
                  list.items.push_back(HoldAsset(a.get().GetSprite(name)));
                }
                return list;
              })
      .Doc("every sprite, by name")
      .Method("HasSprite", [](AtlasHandle& a, const std::string& name) {
        // Uses the same lookup as GetSprite, so the two agree on which names exist.
        return a.get().GetSprite(name) != nullptr;
      });
}

void RegisterData(lua::State& state, const AssetServices& services) {
  state.Class<TextHandle>("TextAsset")
      .Base<Object>()
      .Property("text", [](TextHandle& t) { return std::string(t.get().text()); })
      .Property("bytes", [](TextHandle& t) { return t.get().bytes(); });

  state.Class<FontHandle>("Font").Base<Object>().Property(
      "familyName", [](FontHandle& f) { return f.get().familyName(); });

  // The methods outlive this call, so they capture plain pointers by value and not the services
  // struct, which may be gone by then. The engine and registry behind the pointers must outlive
  // the script state.
  Engine* engine = &services.engine;
  const ComponentRegistry* components = &services.components;
  state.Class<TemplateHandle>("ObjectTemplate")
      .Base<Object>()
      .Method(
          "Instantiate",
          [engine, components](TemplateHandle& t) {
            return t.get().Instantiate(*engine, *components);
          },
          [engine, components](TemplateHandle& t, Transform* parent) {
            // An instance under a parent is created in that parent's engine; the registered engine
            // is used only when the parent is null.
            Engine& owner = parent != nullptr ? parent->gameObject()->engine() : *engine;
            return t.get().Instantiate(owner, *components, parent);
          });
}

// The untyped form of LoadAsset, where the type order in LoadAnyAsset decides between assets of
// the same name.
std::shared_ptr<Object> Load(ScriptBundle& b, const std::string& name) {
  return HoldAnyAsset(LoadAnyAsset(*b.bundle(), name));
}

HandleList<Object> LoadAll(ScriptBundle& b, std::optional<AssetType> type) {
  HandleList<Object> list;
  for (const auto& name : b.bundle()->GetAllAssetNames()) {
    // With a type, names that have no asset of that type give null and are left out. Without one,
    // each listed name adds at most one asset, the first that LoadAnyAsset finds, so a second
    // asset of the same name under another type does not appear.
    auto asset = type ? b.bundle()->LoadAsset(name, *type) : LoadAnyAsset(*b.bundle(), name);
    if (asset) list.items.push_back(HoldAnyAsset(std::move(asset)));
  }
  return list;
}

void RegisterBundle(lua::State& state) {
  state.Class<ScriptBundle>("AssetBundle")
      .Base<Object>()
      .Property("isLoaded", [](ScriptBundle& b) { return b.bundle()->isLoaded(); })
      .Method("Contains",
              [](ScriptBundle& b, const std::string& name) { return b.bundle()->Contains(name); })
      .Method("LoadAsset", &Load,
              [](ScriptBundle& b, const std::string& name, AssetTypeArg type) {
                // The type is known only at run time, so the handle is chosen by HoldAnyAsset and
                // not by the HoldAsset template.
                return HoldAnyAsset(b.bundle()->LoadAsset(name, type.type));
              })
      .Doc("by entry name; nil when the bundle has no asset of that name and type")
      .Method(
          "LoadAllAssets", [](ScriptBundle& b) { return LoadAll(b, std::nullopt); },
          [](ScriptBundle& b, AssetTypeArg type) { return LoadAll(b, type.type); })
      .Method("GetAllAssetNames",
              [](ScriptBundle& b) { return NameList{b.bundle()->GetAllAssetNames()}; })
      .Method("GetAllScenePaths",
              [](ScriptBundle& b) { return NameList{b.bundle()->GetAllScenePaths()}; })
      // Assets are shared: those a script still holds stay valid either way.
      .Method("Unload",
              [](ScriptBundle& b, bool /*unloadAllLoadedObjects*/) { b.bundle()->Unload(); })
      .Doc("closes the bundle; assets still held stay valid whatever the flag");
}

}  // namespace

// Only the data classes need the services, because templates are instantiated with them; the other
// classes work from the handle alone.
void RegisterAssets(lua::State& state, const AssetServices& services) {
  RegisterPictures(state);
  RegisterData(state, services);
  RegisterBundle(state);
}

}  // namespace qorvale::platform::engine
