/*
 * Opens asset bundles and loads their assets, either at once or through a worker thread. An
 * asynchronous request goes through Submit into Jobs, has its Work() run on the worker, and
 * returns to the main thread, where Poll finishes it in a later frame; Wait pulls a request out of
 * that path early. Bundles and their caches belong to the main thread, and the lock in Jobs guards
 * only the hand-over. The loader refers to bundles weakly, so their users keep them alive, and the
 * engine can find scenes in those still loaded.
 */
#include "platform/assets/AssetBundle.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <stop_token>

#include "platform/engine/Engine.h"
#include "platform/threads/WorkerThread.h"

namespace qorvale::platform {

// The queue between the main thread and the loader's thread, with its lock inside. A
// request is queued, then being worked on, then worked and waiting for the main thread.
class AssetLoader::Jobs {
 public:
  // Unknown means the request is neither queued, running nor worked, for example because it has
  // been finished already.
  enum class Claim { RunHere, Worked, Unknown };

  // The lock is released before the wake, so the woken thread does not run straight into it.
  void Push(std::shared_ptr<LoadRequest> request) {
    {
      std::lock_guard lock(lock_);
      queued_.push_back(std::move(request));
    }
    thread_.Wake();
  }

  // The loader's thread: the next request to work on, or null once stopping.
  std::shared_ptr<LoadRequest> Next(const std::stop_token& stop) {
    std::unique_lock lock(lock_);
    thread_.Wait(lock, stop, [this] { return !queued_.empty(); });
    // Tested before the queue is touched, because a stop can end the wait with the queue empty.
    // Requests still queued stay there for TakeAll.
    if (stop.stop_requested()) {
      return nullptr;
    }
    // The request moves from queued_ to running_ under one lock, so Take cannot catch it between
    // the two and call it Unknown.
    running_ = std::move(queued_.front());
    queued_.pop_front();
    return running_;
  }

  // Moves the request on under one lock, then wakes the main thread, which may be blocked in Take
  // waiting for exactly this one.
  void Worked() {
    {
      std::lock_guard lock(lock_);
      worked_.push_back(std::move(running_));
      running_.reset();
    }
    thread_.Wake();
  }

  // Empties the list in one step, so the caller can finish the requests without holding the lock.
  std::vector<std::shared_ptr<LoadRequest>> TakeWorked() {
    std::lock_guard lock(lock_);
    return std::exchange(worked_, {});
  }

  // Hands back worked requests that the poll of this frame must leave to the next one.
  void ReturnWorked(std::vector<std::shared_ptr<LoadRequest>> requests) {
    std::lock_guard lock(lock_);
    // The worker may have added requests since TakeWorked, so these go in front to keep the order:
    // returning A and B when C has arrived gives A, B, C.
    worked_.insert(worked_.begin(), std::make_move_iterator(requests.begin()),
                   std::make_move_iterator(requests.end()));
  }

  // Main thread, for a synchronous wait: takes the request out of the queue (RunHere: the
  // caller works on it), or waits until the loader's thread has worked on it (Worked).
  Claim Take(const LoadRequest& request) {
    std::unique_lock lock(lock_);
    const auto same = [&](const auto& r) { return r.get() == &request; };
    // Erasing under the lock keeps the worker from picking up the same request. It also drops the
    // queue's reference, so whoever waits must hold one of their own.
    if (const auto it = std::find_if(queued_.begin(), queued_.end(), same); it != queued_.end()) {
      queued_.erase(it);
      return Claim::RunHere;
    }
    // Returns at once unless this very request is running; another one being worked on does not
    // hold up the caller.
    thread_.WaitOutside(lock, [&] { return running_.get() != &request; });
    if (const auto it = std::find_if(worked_.begin(), worked_.end(), same); it != worked_.end()) {
      worked_.erase(it);
      return Claim::Worked;
    }
    return Claim::Unknown;
  }

  // Once the loader's thread has ended: every request not yet handed back.
  std::vector<std::shared_ptr<LoadRequest>> TakeAll() {
    // running_ needs no look: the thread calls Worked() after each request it takes, so by its end
    // that request is in worked_.
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<LoadRequest>> all(std::make_move_iterator(queued_.begin()),
                                                  std::make_move_iterator(queued_.end()));
    all.insert(all.end(), std::make_move_iterator(worked_.begin()),
               std::make_move_iterator(worked_.end()));
    queued_.clear();
    worked_.clear();
    return all;
  }

  // The loop ends when Next gives null. RunWork keeps a std::exception inside the request, so a
  // failed load does not end the thread.
  void StartThread() {
    thread_.Start([this](std::stop_token stop) {
      while (auto request = Next(stop)) {
        request->RunWork();
        Worked();
      }
    });
  }

  void JoinThread() { thread_.Stop(); }

 private:
  std::mutex lock_;
  std::deque<std::shared_ptr<LoadRequest>> queued_;
  std::shared_ptr<LoadRequest> running_;
  std::vector<std::shared_ptr<LoadRequest>> worked_;
  WorkerThread thread_;  // declared last: stopped before the queues go
};

LoadRequest::~LoadRequest() = default;

// Does not mark the request done, since it may run on the worker; Finish does that on the main
// thread. An empty workError_ stands for success, so an exception without a message gets a text of
// its own.
void LoadRequest::RunWork() {
  try {
    Work();
  } catch (const std::exception& error) {
    workError_ = *error.what() != '\0' ? error.what() : "the load failed";
  }
}

// Main thread. An error from Work() skips Publish(), and one thrown by Publish() also ends as a
// failed request. On success done_ is set only after Publish(), so a request that reports done has
// its result in place.
void LoadRequest::Finish(std::int64_t frame) {
  if (done_) {
    return;
  }
  if (!workError_.empty()) {
    Fail(std::move(workError_), frame);
    return;
  }
  try {
    Publish();
  } catch (const std::exception& error) {
    Fail(error.what(), frame);
    return;
  }
  done_ = true;
  completedFrame_ = frame;
}

void LoadRequest::Fail(std::string error, std::int64_t frame) {
  done_ = true;
  error_ = std::move(error);
  completedFrame_ = frame;
}

// Without a loader there is nothing to wait for: its destructor marks the pending requests as
// failed.
void LoadRequest::Wait() {
  if (done_) {
    return;
  }
  if (auto loader = loader_.lock()) {
    loader->Wait(*this);
  }
}

// The condition holds a reference to the request, keeping it alive while the task waits. The
// request must not be null.
Until WaitFor(std::shared_ptr<LoadRequest> request) {
  return Until([request = std::move(request)] { return request->isDone(); });
}

// Moves the bytes out of the request, so this can run only once; Jobs gives each request either to
// the worker or to the waiting caller.
void BundleRequest::Work() {
  archive_ =
      path_ ? BundleArchive::OpenFile(*path_) : BundleArchive::OpenMemory(std::move(bytes_), name_);
}

// Adopt changes the loader's bundle list, which is why this step is left to the main thread. The
// exception becomes the request's error in Finish.
void BundleRequest::Publish() {
  auto owner = loader();
  if (!owner) {
    throw BundleError(name_ + ": the asset loader has stopped");
  }
  bundle_ = owner->Adopt(name_, std::move(archive_));
}

// Uses the request's own reference to the archive, so unloading the bundle meanwhile does not
// disturb the read. A missing name or another type is an error here, whereas LoadAsset returns
// null for it.
void AssetRequest::Work() {
  if (cached_) {
    return;
  }
  const BundleEntry* entry = archive_->Find(name_);
  if (entry == nullptr || entry->type != type_) {
    throw BundleError(archive_->source() + ": no " + AssetTypeName(type_) + " '" + name_ + "'");
  }
  loaded_ = archive_->Load(*entry);
}

// Two requests for one asset may both decode it; Cache returns the copy stored first, so both end
// up with the same object. If the bundle was unloaded meanwhile, the asset is handed over without
// being cached.
void AssetRequest::Publish() {
  asset_ = cached_ ? cached_ : loaded_;
  if (!cached_ && bundle_->isLoaded()) {
    asset_ = bundle_->Cache(name_, loaded_);
  }
  // Lets go of the extra references; a second decoded copy that lost to the cached one is freed
  // here.
  loaded_.reset();
  cached_.reset();
}

const BundleArchive& AssetBundle::Archive() const {
  if (!archive_) {
    throw BundleError(name_ + ": the bundle has been unloaded");
  }
  return *archive_;
}

bool AssetBundle::Contains(std::string_view name) const {
  return archive_ && archive_->Find(name) != nullptr;
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
  std::vector<std::string> names;
  if (archive_) {
    for (const auto& entry : archive_->entries()) {
      names.push_back(entry.name);
    }
  }
  return names;
}

std::vector<std::string> AssetBundle::GetAllScenePaths() const {
  std::vector<std::string> names;
  if (archive_) {
    for (const auto& entry : archive_->entries()) {
      if (entry.type == AssetType::Scene) {
        names.push_back(entry.name);
      }
    }
  }
  return names;
}

// The type is checked before the cache is consulted, which is what makes the unchecked cast in the
// LoadAsset template valid.
std::shared_ptr<const Asset> AssetBundle::LoadAsset(std::string_view name, AssetType type) {
  const BundleArchive& archive = Archive();
  const BundleEntry* entry = archive.Find(name);
  if (entry == nullptr || entry->type != type) {
    return nullptr;
  }
  if (const auto it = cache_.find(entry->name); it != cache_.end()) {
    return it->second;
  }
  // Textures that atlases and sprites name come through the cache too, so they are shared.
  auto asset = archive.Load(
      *entry, [this](const std::string& texture) { return LoadAsset<Texture2D>(texture); });
  return Cache(entry->name, std::move(asset));
}

// Even an asset already in the cache goes through the queue, so callers see it complete on a later
// frame like the rest. A wrong name or type is not refused here but reported by the request.
std::shared_ptr<AssetRequest> AssetBundle::LoadAssetAsync(std::string_view name, AssetType type) {
  const BundleArchive& archive = Archive();
  auto loader = loader_.lock();
  if (!loader) {
    throw BundleError(name_ + ": the asset loader of this bundle has stopped");
  }
  std::shared_ptr<AssetRequest> request(
      new AssetRequest(loader_, shared_from_this(), archive_, std::string(name), type));
  const BundleEntry* entry = archive.Find(name);
  if (entry != nullptr && entry->type == type) {
    if (const auto it = cache_.find(entry->name); it != cache_.end()) {
      request->cached_ = it->second;
    }
  }
  loader->Submit(request);
  return request;
}

// archive_ doubles as the loaded flag, so resetting it also makes later loads throw.
void AssetBundle::Unload() {
  archive_.reset();
  cache_.clear();
}

// try_emplace leaves an existing entry alone, and the stored asset is returned, so callers must
// use the result rather than what they passed in.
std::shared_ptr<const Asset> AssetBundle::Cache(const std::string& name,
                                                std::shared_ptr<const Asset> asset) {
  return cache_.try_emplace(name, std::move(asset)).first->second;
}

// A count of 1 means the cache is the sole holder. The result tells UnloadUnusedAssets whether
// another round could free more.
bool AssetBundle::DropUnused() {
  return std::erase_if(cache_, [](const auto& item) { return item.second.use_count() == 1; }) > 0;
}

// The three hooks registered here capture this, so the destructor has to remove each of them.
AssetLoader::AssetLoader(Engine& engine, const ComponentRegistry& registry)
    : engine_(engine), registry_(registry), jobs_(std::make_unique<Jobs>()) {
  pollerId_ = engine_.frame().Add(FramePhase::Poll, [this] { Poll(); });
  unloadId_ = engine_.unloadUnusedAssetsHooks().Connect([this] { UnloadUnusedAssets(); });
  sceneSourceId_ =
      engine_.AddSceneSource([this](const std::string& name) -> std::optional<Engine::FoundScene> {
        const auto bundles = loadedBundles();
        // Goes backwards through the load order, so the bundle loaded last is asked first.
        for (auto it = bundles.rbegin(); it != bundles.rend(); ++it) {
          const auto& bundle = *it;
          for (const auto& entry : bundle->archive_->entries()) {
            if (entry.type != AssetType::Scene ||
                (entry.name != name && AssetNameOf(entry.name) != name)) {
              continue;
            }
            auto scene = bundle->LoadAsset<SceneAsset>(entry.name);
            // Holding the scene lets it be instantiated even if its bundle is unloaded in between.
            // The registry is reached through this, so the loader must still exist when the
            // function runs.
            return Engine::FoundScene{scene->name(), [scene, this](Engine& target) {
                                        scene->Instantiate(target, registry_);
                                      }};
          }
        }
        return std::nullopt;
      });
}

std::shared_ptr<AssetLoader> AssetLoader::Create(Engine& engine,
                                                 const ComponentRegistry& registry) {
  return std::shared_ptr<AssetLoader>(new AssetLoader(engine, registry));
}

// The thread is joined first, so no Work() is running when the remaining requests are failed and
// the queues are emptied.
AssetLoader::~AssetLoader() {
  jobs_->JoinThread();
  const std::int64_t frame = engine_.time().frameCount();
  for (const auto& request : jobs_->TakeAll()) {
    request->Fail("the asset loader has stopped", frame);
  }
  engine_.frame().Remove(pollerId_);
  engine_.unloadUnusedAssetsHooks().Disconnect(unloadId_);
  engine_.RemoveSceneSource(sceneSourceId_);
}

std::shared_ptr<AssetBundle> AssetLoader::Adopt(std::string name,
                                                std::shared_ptr<const BundleArchive> archive) {
  std::shared_ptr<AssetBundle> bundle(
      new AssetBundle(weak_from_this(), std::move(name), std::move(archive)));
  // Clears out bundles that are gone or unloaded, so the list does not grow with each open. The
  // new one goes last, which keeps the load order that the scene search relies on.
  std::erase_if(bundles_, [](const auto& weak) {
    const auto held = weak.lock();
    return !held || !held->isLoaded();
  });
  bundles_.push_back(bundle);
  return bundle;
}

std::shared_ptr<AssetBundle> AssetLoader::LoadFromFile(const std::filesystem::path& path) {
  return Adopt(path.filename().string(), BundleArchive::OpenFile(path));
}

std::shared_ptr<AssetBundle> AssetLoader::LoadFromMemory(std::vector<std::uint8_t> bytes,
                                                         std::string name) {
  auto archive = BundleArchive::OpenMemory(std::move(bytes), name);
  return Adopt(std::move(name), std::move(archive));
}

// A file that cannot be opened does not throw here; the reason ends up in the request's error().
std::shared_ptr<BundleRequest> AssetLoader::LoadFromFileAsync(const std::filesystem::path& path) {
  std::shared_ptr<BundleRequest> request(
      new BundleRequest(weak_from_this(), path.filename().string(), path, {}));
  Submit(request);
  return request;
}

std::shared_ptr<BundleRequest> AssetLoader::LoadFromMemoryAsync(std::vector<std::uint8_t> bytes,
                                                                std::string name) {
  std::shared_ptr<BundleRequest> request(
      new BundleRequest(weak_from_this(), std::move(name), std::nullopt, std::move(bytes)));
  Submit(request);
  return request;
}

std::vector<std::shared_ptr<AssetBundle>> AssetLoader::loadedBundles() const {
  std::vector<std::shared_ptr<AssetBundle>> bundles;
  for (const auto& weak : bundles_) {
    if (auto bundle = weak.lock(); bundle && bundle->isLoaded()) {
      bundles.push_back(std::move(bundle));
    }
  }
  return bundles;
}

// The frame is noted before the push because Poll compares with it: a request made in frame 10 is
// held back by a poll in frame 10 and can finish in frame 11.
void AssetLoader::Submit(const std::shared_ptr<LoadRequest>& request) {
  request->submittedFrame_ = engine_.time().frameCount();
  jobs_->StartThread();
  jobs_->Push(request);
}

// A request run here is then in the same state as one the worker has handled, hence the
// fallthrough. This finishes it in the current frame, without the delay Poll applies.
void AssetLoader::Wait(LoadRequest& request) {
  switch (jobs_->Take(request)) {
    case Jobs::Claim::RunHere:
      request.RunWork();
      [[fallthrough]];
    case Jobs::Claim::Worked:
      request.Finish(engine_.time().frameCount());
      break;
    case Jobs::Claim::Unknown:
      break;
  }
}

// Takes the whole batch at once; requests the worker completes during the loop wait for the next
// poll.
void AssetLoader::Poll() {
  const std::int64_t frame = engine_.time().frameCount();
  std::vector<std::shared_ptr<LoadRequest>> later;
  for (auto& request : jobs_->TakeWorked()) {
    // A request made earlier in this same frame (by another poller) completes in the next.
    if (request->submittedFrame_ >= frame) {
      later.push_back(std::move(request));
    } else {
      request->Finish(frame);
    }
  }
  if (!later.empty()) {
    jobs_->ReturnWorked(std::move(later));
  }
}

void AssetLoader::UnloadUnusedAssets() {
  // An atlas holds its texture: freeing the one frees the other on the next round.
  bool dropped = true;
  // Suppose only the cache holds an atlas, and the atlas and the cache hold its texture. One round
  // drops the atlas, the next can drop the texture, and a round that drops nothing ends the loop.
  while (dropped) {
    dropped = false;
    for (const auto& bundle : loadedBundles()) {
      // DropUnused stands on the left so that it runs for each bundle; on the right, || would skip
      // it once something had been dropped.
      dropped = bundle->DropUnused() || dropped;
    }
  }
}

}  // namespace qorvale::platform
