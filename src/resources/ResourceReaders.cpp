// The typed readers: a name becomes a bundle and an asset name, the bundle is loaded once and
// the asset read from it; models are read asynchronously, one at a time, reusing pooled
// instances.
#include <stdexcept>

#include "core/LogGate.h"
#include "platform/engine/Transform.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/runtime/Runtime.h"
#include "resources/AttachReset.h"
#include "resources/CreaturePick.h"
#include "resources/HotResManager.h"
#include "resources/LoaderSupport.h"
#include "resources/ModelPool.h"

namespace qorvale {

namespace {

using Item = HotResManager::Item;
using platform::AssetType;

// A damaged asset is reported and read as none; an asset the bundle lacks is none silently.
std::shared_ptr<const platform::Asset> LoadFromBundle(platform::AssetBundle& bundle,
                                                      const std::string& asset, AssetType type) {
  try {
    return bundle.LoadAsset(asset, type);
  } catch (const platform::AssetError& error) {
    core::LogError("HotResManager cannot read " + asset + " of " + bundle.name() + ": " +
                   error.what());
    return nullptr;
  }
}

// The start of every synchronous reader: the catalogue entry of the bundle, with the bundle
// opened if it was not yet, or none when the catalogue does not know the name.
Item* EntryWithBundle(const std::string& bundleName) {
  Item* item = HotResManager::items_().Find(bundleName);
  if (item == nullptr) {
    return nullptr;
  }
  // An open bundle is kept in the entry, so later reads reuse it. A failed open leaves `ab` null:
  // the entry is still returned, callers must test `ab` themselves, and the next read tries again.
  if (!item->ab) {
    item->ab = HotResManager::GetAssetBundle(bundleName);
  }
  return item;
}

// Shared body of the typed readers. The rule splits the name before the catalogue is searched, so
// a rule that rejects the name throws through to the caller, whereas an unknown or unopened bundle
// gives null.
template <class T>
std::shared_ptr<const T> ReadTyped(const std::optional<std::string>& fileName,
                                   const char* nullMessage,
                                   BundleAsset (*rule)(const std::string&)) {
  if (!fileName) {
    core::LogError(nullMessage);
    return nullptr;
  }
  const BundleAsset names = rule(*fileName);
  Item* item = EntryWithBundle(names.bundle);
  if (item == nullptr || !item->ab) {
    return nullptr;
  }
  // The cast is unchecked and relies on the bundle being asked for T::kType, so the two must stay
  // paired.
  return std::static_pointer_cast<const T>(LoadFromBundle(*item->ab, names.asset, T::kType));
}

// Unlike the typed readers, this opens no bundle itself: it takes one loaded beforehand and throws
// when the bundle or the asset is missing. `reader` and `bundleName` serve just the messages.
std::vector<std::uint8_t> ReadText(const std::shared_ptr<platform::AssetBundle>& bundle,
                                   const char* reader, const char* bundleName,
                                   const std::string& fileName) {
  if (!bundle) {
    throw std::runtime_error(std::string("HotResManager.") + reader + ": the " + bundleName +
                             " bundle is not loaded");
  }
  const auto text = bundle->LoadAsset<platform::TextAsset>(fileName);
  if (!text) {
    throw std::runtime_error(std::string("HotResManager.") + reader + ": no text asset " +
                             fileName + " in the " + bundleName + " bundle");
  }
  return text->bytes();
}

}  // namespace

std::shared_ptr<const platform::ObjectTemplate> HotResManager::ReadUI(
    const std::optional<std::string>& fileName) {
  return ReadTyped<platform::ObjectTemplate>(fileName, "HotResManager ReadUI fileName == null",
                                             UIName);
}

std::shared_ptr<const platform::SpriteAtlas> HotResManager::ReadAtlas(
    const std::optional<std::string>& fileName) {
  return ReadTyped<platform::SpriteAtlas>(fileName, "HotResManager ReadAtlas fileName == null",
                                          AtlasName);
}

std::shared_ptr<const platform::Texture2D> HotResManager::ReadImage(
    const std::optional<std::string>& fileName) {
  return ReadTyped<platform::Texture2D>(fileName, "HotResManager ReadImage fileName == null",
                                        ImageName);
}

std::shared_ptr<const platform::ObjectTemplate> HotResManager::ReadModel(
    const std::optional<std::string>& fileName) {
  return ReadTyped<platform::ObjectTemplate>(fileName, "HotResManager ReadModel fileName == null",
                                             ModelName);
}

std::shared_ptr<const platform::AudioClip> HotResManager::ReadSound(
    const std::optional<std::string>& fileName) {
  return ReadTyped<platform::AudioClip>(fileName, "HotResManager ReadSound fileName == null",
                                        SoundName);
}

std::shared_ptr<const platform::ObjectTemplate> HotResManager::ReadFx(
    const std::optional<std::string>& fileName) {
  return ReadTyped<platform::ObjectTemplate>(fileName, "HotResManager ReadFx fileName == null",
                                             FxName);
}

void HotResManager::ReadScene(const std::optional<std::string>& fileName) {
  if (!fileName) {
    core::LogError("HotResManager ReadScene fileName == null");
    return;
  }
  // Opening the bundle and keeping it in its entry is the whole effect; the caller is not told
  // whether it worked.
  EntryWithBundle(SceneBundleName(*fileName));
}

std::shared_ptr<const platform::Texture2D> HotResManager::ReadTile2D(
    const std::optional<std::string>& fileName) {
  return ReadTyped<platform::Texture2D>(fileName, "HotResManager ReadTile2D fileName == null",
                                        TileName);
}

std::vector<std::uint8_t> HotResManager::ReadPb(const std::string& fileName) {
  return ReadText(Pb_(), "ReadPb", "pb", fileName);
}

std::vector<std::uint8_t> HotResManager::ReadLua(const std::string& fileName) {
  return ReadText(Lua_(), "ReadLua", "lua", fileName);
}

std::shared_ptr<const platform::Asset> HotResManager::ReadResourceAsset(
    const std::optional<std::string>& fileName, AssetType type) {
  // Tested first, so a null name is logged and gives null even while the bundle is absent, instead
  // of throwing.
  if (!fileName) {
    core::LogError("HotResManager ReadResource fileName == null");
    return nullptr;
  }
  if (!Resource_()) {
    throw std::runtime_error("HotResManager.ReadResource: the res bundle is not loaded");
  }
  return LoadFromBundle(*Resource_(), ResourceAssetName(*fileName), type);
}

std::optional<std::string> HotResManager::LuaBundleSource(const std::string& name) {
  const std::shared_ptr<platform::AssetBundle>& bundle = Lua_();
  // ReadLua throws for a missing bundle or script, so both are tested beforehand; here their
  // absence is an ordinary answer.
  if (!bundle || !bundle->Contains(name)) {
    return std::nullopt;
  }
  const std::vector<std::uint8_t> bytes = ReadLua(name);
  return std::string(bytes.begin(), bytes.end());
}

bool HotResManager::ReadModelAsync(platform::SceneObject* parent,
                                   const std::optional<std::string>& fileName,
                                   lua::FunctionRef callback, ScriptValue param, bool isCreature) {
  if (!fileName) {
    core::LogError("HotResManager ReadModelAsync fileName == null");
    return false;
  }
  // A request made during a read is queued before its name is looked up, so true here does not
  // promise that the model exists.
  if (m_isReadingModel()) {
    m_readModelList().push_back(
        {parent, *fileName, std::move(callback), std::move(param), isCreature});
    return true;
  }
  const BundleAsset names = ModelName(*fileName);
  Item* item = items_().Find(names.bundle);
  if (item == nullptr || item->path == ePath::ePath_None) {
    return false;
  }
  // Fetched before any state changes: without a boot controller this throws with the reading flag
  // still clear and no pooled instance taken.
  platform::Component& tasks = resources::BootController("ReadModelAsync").TaskOwner();
  if (!item->ab) {
    // The bundle must be opened first, and the pool is not consulted on this path.
    m_isReadingModel() = true;
    GetModelAssetBundleAsync(names.bundle, parent, names.asset, std::move(callback),
                             std::move(param), isCreature, *fileName);
    return true;
  }
  // Tested before the pool is touched, so a refusal cannot cost a pooled instance.
  if (!item->ab->Contains(names.asset)) {
    return false;
  }
  std::shared_ptr<platform::AssetRequest> request;
  // The pool is keyed by the name as passed, not by the asset name. The callback receives that
  // same name, so a script can give the instance back under the matching key.
  platform::SceneObject* pooled = ModelPool::GetModelPoolObj(*fileName);
  if (pooled == nullptr) {
    // Throws only for a bundle that has been unloaded; nothing has started then.
    request = item->ab->LoadAssetAsync<platform::ObjectTemplate>(names.asset);
  }
  // Set after the checks and the load request. Both tasks below call OnReadModelEnd; with the flag
  // set and no task started, later requests would just pile up in the queue.
  m_isReadingModel() = true;
  if (pooled != nullptr) {
    tasks.StartTask(AsyncLoadModelCache(parent, pooled, std::move(callback), std::move(param),
                                        isCreature, *fileName));
  } else {
    tasks.StartTask(AsyncLoadModel(parent, std::move(request), std::move(callback),
                                   std::move(param), isCreature, *fileName));
  }
  return true;
}

platform::Task<> HotResManager::AsyncLoadModel(platform::Ref<platform::SceneObject> parent,
                                               std::shared_ptr<platform::AssetRequest> asyncRequest,
                                               lua::FunctionRef callback, ScriptValue param,
                                               bool isCreature, std::string srcFile) {
  // Waiting a frame even for a finished request keeps the callback from running inside the
  // ReadModelAsync call that started it.
  co_await platform::NextFrame();
  co_await platform::WaitFor(asyncRequest);
  // Called ahead of the early exits and the callback, so a vanished parent, an unreadable model or
  // a failing script does not hold up the waiting reads.
  OnReadModelEnd();
  // The parent may have been destroyed during the wait, so it is resolved only now; without it
  // nothing is created and the callback is not called.
  platform::SceneObject* owner = parent.Get();
  if (owner == nullptr) {
    co_return;
  }
  const auto model = asyncRequest->Get<platform::ObjectTemplate>();
  if (!model) {
    core::LogError("HotResManager cannot read model " + srcFile + ": " + asyncRequest->error());
    co_return;
  }
  platform::SceneObject* instance =
      model->Instantiate(owner->engine(), Runtime::Current().components(), owner->transform());
  if (isCreature) {
    resources::HandCreatureToPick(*owner, *instance);
  }
  if (callback) {
    callback.Call(instance, param, srcFile);
  }
}

platform::Task<> HotResManager::AsyncLoadModelCache(platform::Ref<platform::SceneObject> parent,
                                                    platform::Ref<platform::SceneObject> cache,
                                                    lua::FunctionRef callback, ScriptValue param,
                                                    bool isCreature, std::string srcFile) {
  // The instance has already left the pool, so the sweep cannot destroy it during this wait; other
  // code still can, hence the reference instead of a plain pointer.
  co_await platform::NextFrame();
  OnReadModelEnd();
  platform::SceneObject* owner = parent.Get();
  platform::SceneObject* pooled = cache.Get();
  if (owner != nullptr && pooled != nullptr) {
    resources::ResetAttach(*pooled);
    platform::Transform* transform = pooled->transform();
    // The pose left from earlier use is dropped: a model released at local position (5, 0, 2) with
    // scale 2 starts again at zero, unrotated, with scale one.
    transform->set_localPosition(platform::Vector3::zero());
    transform->set_localRotation(platform::Quaternion::identity());
    transform->set_localScale(platform::Vector3::one());
    transform->SetParent(owner->transform(), false);
    pooled->SetActive(true);
    if (isCreature) {
      resources::HandCreatureToPick(*owner, *pooled);
    }
    if (callback) {
      callback.Call(pooled, param, srcFile);
    }
  } else if (pooled != nullptr) {
    // The parent is gone, so the unused instance returns under the same path with a fresh expiry:
    // at time 200 with a lifetime of 60, that is 260. If the instance itself was destroyed,
    // nothing is pooled and the callback is not called.
    ModelPool::AddToModelPool(pooled, srcFile);
  }
}

}  // namespace qorvale
