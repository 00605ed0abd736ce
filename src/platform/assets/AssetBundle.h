#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/assets/Assets.h"
#include "platform/assets/BundleArchive.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/engine/FramePhase.h"
#include "platform/engine/Signal.h"
#include "platform/tasks/Task.h"

// The engine's resource bundles, opened through the runtime's AssetLoader:
//   - a synchronous open: LoadFromFile(path), or LoadFromMemory(bytes, name) for bytes
//     fetched and de-scrambled elsewhere; both throw BundleError;
//   - an asynchronous open: LoadFromFileAsync / LoadFromMemoryAsync give a BundleRequest that
//     a task awaits (co_await WaitFor(request)) or a caller polls (isDone()); a caller that
//     needs the bundle now calls Wait(), which completes the request at once;
//   - typed loads by name: LoadAsset<TextAsset>, <Texture2D>, <SpriteAtlas>, <AudioClip>,
//     <Font>, <ObjectTemplate> (instantiated with ObjectTemplate::Instantiate), and
//     LoadAssetAsync<T> for an AssetRequest; Contains(name) and GetAllAssetNames();
//   - scenes: once a bundle holding scenes is open, Engine::LoadScene(name) loads them;
//   - Unload() when the bundle is no longer needed.

namespace qorvale::platform {

class AssetLoader;
class ComponentRegistry;
class Engine;

// A pending load: a bundle being opened or an asset being read. The work runs on the
// loader's thread; the request is marked done on the main thread at the start of a later
// frame than the one that made it (the engine's frame pollers), so a task waiting on it
// resumes in that frame. Everything here is read on the main thread only.
class LoadRequest {
 public:
  LoadRequest(const LoadRequest&) = delete;
  LoadRequest& operator=(const LoadRequest&) = delete;
  virtual ~LoadRequest();

  bool isDone() const { return done_; }
  // Empty on success; otherwise why the load failed.
  const std::string& error() const { return error_; }
  // Engine frame in which the request was marked done; -1 before.
  std::int64_t completedFrame() const { return completedFrame_; }

  // The synchronous wait: blocks until the work is done (doing it on this thread when the
  // loader has not started it yet) and marks the request done at once.
  void Wait();

 protected:
  explicit LoadRequest(std::weak_ptr<AssetLoader> loader) : loader_(std::move(loader)) {}
  // The reading and decoding; runs on the loader's thread or in Wait(). May throw.
  virtual void Work() = 0;
  // Main thread, once Work() has run without an error: publishes the result.
  virtual void Publish() = 0;
  std::shared_ptr<AssetLoader> loader() const { return loader_.lock(); }

 private:
  friend class AssetLoader;

  void RunWork();
  void Finish(std::int64_t frame);
  void Fail(std::string error, std::int64_t frame);

  std::weak_ptr<AssetLoader> loader_;
  std::int64_t submittedFrame_ = 0;
  std::string workError_;  // written by Work()'s thread, read once the loader hands it back
  bool done_ = false;
  std::string error_;
  std::int64_t completedFrame_ = -1;
};

// `co_await WaitFor(request)` resumes the task in the frame the request was marked done.
Until WaitFor(std::shared_ptr<LoadRequest> request);

class AssetBundle;

// Opening a bundle from a file or from memory.
class BundleRequest final : public LoadRequest {
 public:
  // The opened bundle once done; null when it could not be opened (error() says why).
  const std::shared_ptr<AssetBundle>& assetBundle() const { return bundle_; }

 private:
  friend class AssetLoader;
  BundleRequest(std::weak_ptr<AssetLoader> loader, std::string name,
                std::optional<std::filesystem::path> path, std::vector<std::uint8_t> bytes)
      : LoadRequest(std::move(loader)),
        name_(std::move(name)),
        path_(std::move(path)),
        bytes_(std::move(bytes)) {}
  void Work() override;
  void Publish() override;

  std::string name_;
  std::optional<std::filesystem::path> path_;  // a file bundle
  std::vector<std::uint8_t> bytes_;            // a bundle in memory
  std::shared_ptr<const BundleArchive> archive_;
  std::shared_ptr<AssetBundle> bundle_;
};

// Loading one asset of a bundle.
class AssetRequest final : public LoadRequest {
 public:
  // The asset once done; null when it failed or the bundle has no asset of that name and
  // type (error() says which).
  const std::shared_ptr<const Asset>& asset() const { return asset_; }
  template <class T>
  std::shared_ptr<const T> Get() const {
    return asset_ && asset_->type() == T::kType ? std::static_pointer_cast<const T>(asset_)
                                                : nullptr;
  }

 private:
  friend class AssetBundle;
  AssetRequest(std::weak_ptr<AssetLoader> loader, std::shared_ptr<AssetBundle> bundle,
               std::shared_ptr<const BundleArchive> archive, std::string name, AssetType type)
      : LoadRequest(std::move(loader)),
        bundle_(std::move(bundle)),
        archive_(std::move(archive)),
        name_(std::move(name)),
        type_(type) {}
  void Work() override;
  void Publish() override;

  std::shared_ptr<AssetBundle> bundle_;
  std::shared_ptr<const BundleArchive> archive_;
  std::string name_;
  AssetType type_;
  std::shared_ptr<const Asset> cached_;  // set when the bundle had it loaded already
  std::shared_ptr<const Asset> loaded_;
  std::shared_ptr<const Asset> asset_;
};

// A loaded bundle: its assets by name and type. An asset is decoded on its first load and
// then shared by every later load of it until the bundle is unloaded or the engine unloads
// unused assets. Main thread only.
//
// Errors: opening a bundle that is not a bundle, truncated or damaged, or one with entries
// it cannot hold (names with "..", absolute names, duplicates, offsets beyond the file, a
// huge entry count) throws BundleError; so does loading an asset whose data is damaged and
// loading from a bundle that has been unloaded. A name the bundle does not have, or has
// with another type, is no error: the load gives null.
//
// Scenes: while a bundle is loaded, Engine::LoadScene finds each of its scene entries by the
// entry name ("scenes/login.scene") and by its asset name ("login"), which is also the name
// the loaded scene gets. Scenes registered with Engine::RegisterScene come first; among
// bundles, the one loaded last wins.
class AssetBundle : public std::enable_shared_from_this<AssetBundle> {
 public:
  AssetBundle(const AssetBundle&) = delete;
  AssetBundle& operator=(const AssetBundle&) = delete;

  // The file name of a file bundle, the given name of a bundle in memory.
  const std::string& name() const { return name_; }
  bool isLoaded() const { return archive_ != nullptr; }

  // Whether the bundle has an entry of this name (of any type); false once unloaded.
  bool Contains(std::string_view name) const;
  // Entry names in stored order; empty once unloaded.
  std::vector<std::string> GetAllAssetNames() const;
  // The scene entries' names.
  std::vector<std::string> GetAllScenePaths() const;

  std::shared_ptr<const Asset> LoadAsset(std::string_view name, AssetType type);
  template <class T>
  std::shared_ptr<const T> LoadAsset(std::string_view name) {
    return std::static_pointer_cast<const T>(LoadAsset(name, T::kType));
  }
  // Completes on a later frame; throws BundleError once the bundle is unloaded.
  std::shared_ptr<AssetRequest> LoadAssetAsync(std::string_view name, AssetType type);
  template <class T>
  std::shared_ptr<AssetRequest> LoadAssetAsync(std::string_view name) {
    return LoadAssetAsync(name, T::kType);
  }

  // Closes the bundle and forgets its loaded assets; assets still held elsewhere stay valid,
  // and asset loads in flight still complete.
  void Unload();

 private:
  friend class AssetLoader;
  friend class AssetRequest;

  AssetBundle(std::weak_ptr<AssetLoader> loader, std::string name,
              std::shared_ptr<const BundleArchive> archive)
      : loader_(std::move(loader)), name_(std::move(name)), archive_(std::move(archive)) {}
  const BundleArchive& Archive() const;
  // The asset's name in the cache; the first one loaded stays.
  std::shared_ptr<const Asset> Cache(const std::string& name, std::shared_ptr<const Asset> asset);
  bool DropUnused();

  std::weak_ptr<AssetLoader> loader_;
  std::string name_;
  std::shared_ptr<const BundleArchive> archive_;
  std::unordered_map<std::string, std::shared_ptr<const Asset>> cache_;
};

// Opens bundles for one engine and runs their asynchronous loads on a thread of its own,
// started on the first asynchronous load. Keeps the list of loaded bundles, through which
// Engine::LoadScene finds bundle scenes, instantiated with `registry`. Main thread only,
// except for the work it runs on its thread.
class AssetLoader : public std::enable_shared_from_this<AssetLoader> {
 public:
  // Both must outlive the loader.
  static std::shared_ptr<AssetLoader> Create(Engine& engine, const ComponentRegistry& registry);

  AssetLoader(const AssetLoader&) = delete;
  AssetLoader& operator=(const AssetLoader&) = delete;
  // Stops the thread; loads that had not completed end with an error.
  ~AssetLoader();

  // Throw BundleError. `name` names a bundle in memory.
  std::shared_ptr<AssetBundle> LoadFromFile(const std::filesystem::path& path);
  std::shared_ptr<AssetBundle> LoadFromMemory(std::vector<std::uint8_t> bytes, std::string name);
  std::shared_ptr<BundleRequest> LoadFromFileAsync(const std::filesystem::path& path);
  std::shared_ptr<BundleRequest> LoadFromMemoryAsync(std::vector<std::uint8_t> bytes,
                                                     std::string name);

  std::vector<std::shared_ptr<AssetBundle>> loadedBundles() const;

 private:
  friend class AssetBundle;
  friend class LoadRequest;
  friend class BundleRequest;
  class Jobs;

  AssetLoader(Engine& engine, const ComponentRegistry& registry);
  void Submit(const std::shared_ptr<LoadRequest>& request);
  void Wait(LoadRequest& request);
  void Poll();
  std::shared_ptr<AssetBundle> Adopt(std::string name,
                                     std::shared_ptr<const BundleArchive> archive);
  void UnloadUnusedAssets();

  Engine& engine_;
  const ComponentRegistry& registry_;
  std::unique_ptr<Jobs> jobs_;
  std::vector<std::weak_ptr<AssetBundle>> bundles_;  // load order
  FrameSystems::Id pollerId_ = 0;
  Signal<>::Id unloadId_ = 0;
  std::uint64_t sceneSourceId_ = 0;
};

}  // namespace qorvale::platform
