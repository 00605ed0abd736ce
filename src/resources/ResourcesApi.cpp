#include "resources/ResourcesApi.h"

#include "platform/registry/ComponentRegistry.h"
#include "platform/engine/Transform.h"
#include "platform/runtime/Runtime.h"
#include "resources/HotResManager.h"
#include "resources/ModelPool.h"

namespace qorvale {

namespace {

using platform::SceneObject;
using Name = std::optional<std::string>;

// Bundles and assets reach scripts as objects of these classes. Each holds its bundle or
// asset for as long as the script value lives; every read hands out a new holder.
template <class T>
class ScriptHeld final : public platform::Object {
 public:
  ScriptHeld(std::shared_ptr<T> held, const char* typeName)
      : Object(held->name()), held_(std::move(held)), typeName_(typeName) {}
  const std::shared_ptr<T>& held() const { return held_; }
  const char* TypeName() const override { return typeName_; }

 private:
  std::shared_ptr<T> held_;
  const char* typeName_;
};

using ScriptBundle = ScriptHeld<platform::AssetBundle>;
using ScriptTemplate = ScriptHeld<const platform::ObjectTemplate>;
using ScriptTexture = ScriptHeld<const platform::Texture2D>;
using ScriptAtlas = ScriptHeld<const platform::SpriteAtlas>;
using ScriptClip = ScriptHeld<const platform::AudioClip>;
using ScriptFont = ScriptHeld<const platform::Font>;

constexpr const char* kBundleClass = "AssetBundle";
constexpr const char* kTemplateClass = "ObjectTemplate";
constexpr const char* kTextureClass = "Texture2D";
constexpr const char* kAtlasClass = "SpriteAtlas";
constexpr const char* kClipClass = "AudioClip";
constexpr const char* kFontClass = "Font";

template <class H, class T>
std::shared_ptr<H> Hold(std::shared_ptr<T> held, const char* typeName) {
  return held ? std::make_shared<H>(std::move(held), typeName) : nullptr;
}

std::shared_ptr<ScriptBundle> HoldBundle(std::shared_ptr<platform::AssetBundle> bundle) {
  return Hold<ScriptBundle>(std::move(bundle), kBundleClass);
}

std::shared_ptr<platform::AssetBundle> Held(const std::shared_ptr<ScriptBundle>& bundle) {
  return bundle ? bundle->held() : nullptr;
}

std::shared_ptr<ScriptTemplate> HoldTemplate(std::shared_ptr<const platform::ObjectTemplate> t) {
  return Hold<ScriptTemplate>(std::move(t), kTemplateClass);
}

std::shared_ptr<ScriptTexture> HoldTexture(std::shared_ptr<const platform::Texture2D> texture) {
  return Hold<ScriptTexture>(std::move(texture), kTextureClass);
}

// An object argument that may name a destroyed object, which reads as none: the pool
// answers false for it instead of raising an error.
struct AnySceneObject {
  SceneObject* object = nullptr;
};

void RegisterAssetClasses(lua::State& state) {
  state.Class<ScriptBundle>(kBundleClass)
      .Property("name", [](ScriptBundle& b) { return b.held()->name(); })
      .Property("isLoaded", [](ScriptBundle& b) { return b.held()->isLoaded(); })
      .Method("Contains",
              [](ScriptBundle& b, const std::string& name) { return b.held()->Contains(name); });
  state.Class<ScriptTemplate>(kTemplateClass)
      .Property("name", [](ScriptTemplate& t) { return t.held()->name(); })
      .Method(
          "Instantiate",
          [](ScriptTemplate& t) {
            Runtime& runtime = Runtime::Current();
            return t.held()->Instantiate(runtime.engine(), runtime.components());
          },
          [](ScriptTemplate& t, platform::Transform* parent) {
            Runtime& runtime = Runtime::Current();
            platform::Engine& engine =
                parent != nullptr ? parent->gameObject()->engine() : runtime.engine();
            return t.held()->Instantiate(engine, runtime.components(), parent);
          });
  state.Class<ScriptTexture>(kTextureClass)
      .Property("name", [](ScriptTexture& t) { return t.held()->name(); })
      .Property("width", [](ScriptTexture& t) { return t.held()->width(); })
      .Property("height", [](ScriptTexture& t) { return t.held()->height(); });
  state.Class<ScriptAtlas>(kAtlasClass)
      .Property("name", [](ScriptAtlas& a) { return a.held()->name(); })
      .Property("spriteCount", [](ScriptAtlas& a) { return a.held()->spriteCount(); })
      .Method("HasSprite", [](ScriptAtlas& a, const std::string& name) {
        return a.held()->GetSprite(name) != nullptr;
      });
  state.Class<ScriptClip>(kClipClass)
      .Property("name", [](ScriptClip& c) { return c.held()->name(); })
      .Property("length", [](ScriptClip& c) { return c.held()->length(); })
      .Property("channels", [](ScriptClip& c) { return c.held()->channels(); })
      .Property("frequency", [](ScriptClip& c) { return c.held()->frequency(); });
  state.Class<ScriptFont>(kFontClass)
      .Property("name", [](ScriptFont& f) { return f.held()->name(); })
      .Property("familyName", [](ScriptFont& f) { return f.held()->familyName(); });
}

// A dedicated bundle slot, readable and writable.
template <std::shared_ptr<platform::AssetBundle>& (*Slot)()>
void AddBundleSlot(lua::ClassBuilder<HotResManager>& manager, std::string_view name) {
  manager.StaticProperty(
      name, [] { return HoldBundle(Slot()); },
      [](const std::shared_ptr<ScriptBundle>& bundle) { Slot() = Held(bundle); });
}

}  // namespace

}  // namespace qorvale

namespace qorvale::lua {
template <>
struct Convert<AnySceneObject> {
  static AnySceneObject Get(lua_State* L, int index) {
    platform::Object* object = nullptr;
    switch (detail::PeekObject(L, index, &object)) {
      case detail::ObjectState::kNil:
      case detail::ObjectState::kDead:
        return {};
      case detail::ObjectState::kAlive:
        if (auto* sceneObject = dynamic_cast<SceneObject*>(object)) {
          return {sceneObject};
        }
        break;
      case detail::ObjectState::kOther:
        break;
    }
    detail::ThrowExpected(L, index, "SceneObject");
  }
  static bool Is(lua_State* L, int index) {
    platform::Object* object = nullptr;
    const detail::ObjectState state = detail::PeekObject(L, index, &object);
    return state == detail::ObjectState::kNil || state == detail::ObjectState::kDead ||
           (state == detail::ObjectState::kAlive && dynamic_cast<SceneObject*>(object) != nullptr);
  }
};
}  // namespace qorvale::lua

namespace qorvale {

void resources::Register(lua::State& state) {
  RegisterAssetClasses(state);
  auto manager = state.Class<HotResManager>("HotResManager");
  manager.StaticProperty("UseHotBundle", [] { return HotResManager::UseHotBundle(); })
      .StaticProperty("url_ver", [] { return HotResManager::url_ver(); })
      .StaticProperty("resourcesDir_", [] { return HotResManager::resourcesDir_(); })
      .StaticProperty("pbDir_", [] { return HotResManager::pbDir_(); })
      .StaticProperty("luaDir_", [] { return HotResManager::luaDir_(); })
      .StaticProperty("WWW_STREAM_ASSET_PATH",
                      [] { return HotResManager::WWW_STREAM_ASSET_PATH(); })
      .StaticProperty("FILE_STREAM_ASSET_PATH",
                      [] { return HotResManager::FILE_STREAM_ASSET_PATH(); })
      .StaticProperty(
          "nDownloadShowRate", [] { return HotResManager::nDownloadShowRate(); },
          [](double rate) { HotResManager::nDownloadShowRate() = rate; })
      .StaticMethod("DecodeStreamingAssetsFileName",
                    [](const std::string& name) {
                      return HotResManager::DecodeStreamingAssetsFileName(name);
                    })
      .StaticMethod("GetDownloadUrl",
                    [](std::int32_t index) { return HotResManager::GetDownloadUrl(index); })
      .StaticMethod("IsUsePack", [](std::int32_t pack) { return HotResManager::IsUsePack(pack); })
      .StaticMethod("SetUsePack", [](std::int32_t pack) { HotResManager::SetUsePack(pack); })
      .StaticMethod("GetBundlePackID",
                    [](const Name& name) { return HotResManager::GetBundlePackID(name); })
      .StaticMethod("GetModelABName",
                    [](const Name& name) { return HotResManager::GetModelABName(name); })
      .StaticMethod("GetSceneABName",
                    [](const Name& name) { return HotResManager::GetSceneABName(name); });

  AddBundleSlot<&HotResManager::Pb_>(manager, "Pb_");
  AddBundleSlot<&HotResManager::Lua_>(manager, "Lua_");
  AddBundleSlot<&HotResManager::Resource_>(manager, "Resource_");
  AddBundleSlot<&HotResManager::UI_>(manager, "UI_");
  manager.StaticMethod("Cache", [] { HotResManager::Cache(); })
      .StaticMethod(
          "GetAssetBundle",
          [](const std::string& name) { return HoldBundle(HotResManager::GetAssetBundle(name)); })
      .StaticMethod("LoadAssetBundleAsync",
                    [](const Name& name) { HotResManager::LoadAssetBundleAsync(name); })
      .StaticMethod("IsBundleLoaded",
                    [](const Name& name) { return HotResManager::IsBundleLoaded(name); })
      .StaticMethod("IsBundleDownloaded",
                    [](const Name& name) { return HotResManager::IsBundleDownloaded(name); });

  manager
      .StaticMethod("ReadPb", [](const std::string& name) { return HotResManager::ReadPb(name); })
      .StaticMethod("ReadLua", [](const std::string& name) { return HotResManager::ReadLua(name); })
      .StaticMethod("ReadUI",
                    [](const Name& name) { return HoldTemplate(HotResManager::ReadUI(name)); })
      .StaticMethod("ReadAtlas",
                    [](const Name& name) {
                      return Hold<ScriptAtlas>(HotResManager::ReadAtlas(name), kAtlasClass);
                    })
      .StaticMethod("ReadImage",
                    [](const Name& name) { return HoldTexture(HotResManager::ReadImage(name)); })
      .StaticMethod("ReadModel",
                    [](const Name& name) { return HoldTemplate(HotResManager::ReadModel(name)); })
      .StaticMethod("ReadSound",
                    [](const Name& name) {
                      return Hold<ScriptClip>(HotResManager::ReadSound(name), kClipClass);
                    })
      .StaticMethod("ReadFx",
                    [](const Name& name) { return HoldTemplate(HotResManager::ReadFx(name)); })
      .StaticMethod("ReadScene", [](const Name& name) { HotResManager::ReadScene(name); })
      .StaticMethod("ReadTile2D",
                    [](const Name& name) { return HoldTexture(HotResManager::ReadTile2D(name)); })
      .StaticMethod("ReadModelAsync",
                    [](SceneObject* parent, const Name& name, lua::FunctionRef callback,
                       ScriptValue param, bool isCreature) {
                      return HotResManager::ReadModelAsync(parent, name, std::move(callback),
                                                           std::move(param), isCreature);
                    });

  // Web image cache
  using WebTexture = HotResManager::WebTexture;
  state.Class<WebTexture>("WebTexture")
      .Base<platform::Object>()
      .Property("width", [](WebTexture& t) { return t.width(); })
      .Property("height", [](WebTexture& t) { return t.height(); });
  manager
      .StaticMethod("ReadImageWWW",
                    [](const Name& url, const Name& folderName, const Name& fileName,
                       lua::FunctionRef callback, ScriptValue param) {
                      return HotResManager::ReadImageWWW(url, folderName, fileName,
                                                         std::move(callback), std::move(param));
                    })
      .StaticMethod("ReleaseImageWWW",
                    [](const Name& url) { return HotResManager::ReleaseImageWWW(url); })
      .StaticMethod("CheckReleaseImageWWW", [] { HotResManager::CheckReleaseImageWWW(); });
}

void resources::RegisterHelperMembers(lua::ClassBuilder<Helper>& helper) {
  helper
      .StaticMethod("AddToModelPool",
                    [](AnySceneObject obj, const Name& filename) {
                      return ModelPool::AddToModelPool(obj.object, filename);
                    })
      .StaticMethod("GetModelPoolObj",
                    [](const Name& filename) { return ModelPool::GetModelPoolObj(filename); })
      .StaticMethod("UpdateModelPoolObj", [] { ModelPool::UpdateModelPoolObj(); })
      .StaticMethod("ClearModelPoolObj", [] { ModelPool::ClearModelPoolObj(); })
      .StaticMethod("LoadResourceGameObject",
                    [](const Name& path) { return HoldTemplate(LoadResourceGameObject(path)); })
      .StaticMethod("LoadResourceFont", [](const Name& font) {
        return Hold<ScriptFont>(LoadResourceFont(font), kFontClass);
      });
}

}  // namespace qorvale
