// Catalogue entry to loaded bundle: the synchronous load with its two attempts, the dedicated
// bundles, deferred archives unpacked on the spot, the asynchronous loads that scripts poll,
// and the model-bundle loads that feed the one-at-a-time model read queue.
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "codec/ZIPWrapper.h"
#include "core/GameGlobal.h"
#include "core/LogGate.h"
#include "core/Scramble.h"
#include "core/SharedValues.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/WebClient.h"
#include "resources/HotResManager.h"
#include "resources/LoaderSupport.h"

namespace qorvale {

namespace {

using Item = HotResManager::Item;
using platform::AssetBundle;

// Blocking poll interval: WaitForDecode puts the calling thread to sleep this long between two
// looks at the worker.
constexpr auto kDecodeCheckPause = std::chrono::milliseconds(50);
// In seconds, and only the waiting task pauses; frames go on between two progress updates.
constexpr double kUnpackProgressPause = 0.3;
// The first interval is set while a load waits for deferred unpacking, the second once that wait
// is over.
constexpr int kWaitingSleepInterval = 1;
constexpr int kIdleSleepInterval = 500;

HotResManagerState& S() {
  return Runtime::Current().State<HotResManagerState>();
}

// A built-in file read at once from the built-in folder, as a completed request with the
// bytes and error text that a request for it would have completed with: the blocking reads
// need no frame to run.
std::unique_ptr<platform::WebRequest> ReadBuiltinNow(const std::string& relativeName) {
  const std::filesystem::path file = Runtime::Current().config().builtinPath / relativeName;
  // Opened at the end so that tellg gives the size; the position must go back to 0 before the
  // read.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) {
    return std::make_unique<platform::WebRequest>(std::vector<std::uint8_t>{},
                                                  "file not found: " + file.string());
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return std::make_unique<platform::WebRequest>(std::vector<std::uint8_t>{},
                                                  "cannot read " + file.string());
  }
  return std::make_unique<platform::WebRequest>(std::move(bytes), std::string{});
}

// The fetched bytes, de-scrambled when the build scrambles; none when the fetch failed or
// brought nothing.
std::optional<std::vector<std::uint8_t>> FetchedBytes(platform::WebRequest& request) {
  // This tests the raw bytes only; ReadBuiltinBundle and UnZipNow test the decoded result for
  // emptiness again.
  if (!request.isSuccess() || request.bytes().empty()) {
    return std::nullopt;
  }
  return core::DecodeWWWFile(&request, GameGlobal::abFileKey(), false);
}

std::shared_ptr<AssetBundle> LoadBundleBytes(std::vector<std::uint8_t> bytes,
                                             const std::string& abname) {
  // A bundle that cannot be opened becomes null rather than an exception, so GetAssetBundle can
  // still go on to its other location.
  try {
    return Runtime::Current().assets().LoadFromMemory(std::move(bytes), abname);
  } catch (const platform::BundleError& error) {
    core::LogError("HotResManager cannot open bundle " + abname + ": " + error.what());
    return nullptr;
  }
}

// The built-in copy: scrambled bytes read and de-scrambled, or the file loaded directly.
std::shared_ptr<AssetBundle> ReadBuiltinBundle(const std::string& abname) {
  const std::string coded = HotResManager::DecodeStreamingAssetsFileName(abname);
  // Without scrambling the file is opened in place and its bytes are never gathered here. Either
  // way the file is found under its coded name, while a bundle opened from memory is given the
  // plain one.
  if (!GameGlobal::needMix()) {
    return resources::LoadBundleFile(
        std::filesystem::path(HotResManager::FILE_STREAM_ASSET_PATH()) / coded);
  }
  const auto request = ReadBuiltinNow(coded);
  auto bytes = FetchedBytes(*request);
  return bytes && !bytes->empty() ? LoadBundleBytes(std::move(*bytes), abname) : nullptr;
}

// The first bundle stored stays: a load that ends later, or fails, does not replace it.
std::shared_ptr<AssetBundle> StoreBundle(const std::string& abname,
                                         std::shared_ptr<AssetBundle> bundle) {
  // Returns what the catalogue holds afterwards, which may be another bundle than the one passed
  // in. A null bundle leaves an unloaded item unloaded, so a later request tries again; a name
  // outside the catalogue gets its own bundle back, unstored.
  Item* item = HotResManager::items_().Find(abname);
  if (item == nullptr) {
    return bundle;
  }
  if (!item->ab) {
    item->ab = std::move(bundle);
  }
  return item->ab;
}

// The decode worker records the file as done, or ends the job without it (its decode
// failed). Once the worker has nothing queued or running, every job handed to it before has
// been recorded, so a file that is not done by then will not come.
void WaitForDecode(const std::string& file) {
  for (;;) {
    const bool busy = ZIPWrapper::HasQueuedDecode();
    // Both outcomes return alike. The caller learns whether decoding worked by trying to open the
    // file.
    if (ZIPWrapper::TestDecodeDone(file) || !busy) {
      return;
    }
    std::this_thread::sleep_for(kDecodeCheckPause);
  }
}

// What both asynchronous bundle loads wait for before they read the bundle: while deferred
// unpacking has not passed the bundle's archive order, show its progress and keep the
// decode worker awake.
platform::Task<> WaitForDeferredUnpacking(std::string abname) {
  // Only the archive order is copied out of the item, so no catalogue pointer is held across the
  // waits below. Unknown names and orders of 0 or less have nothing to wait for.
  const Item* item = HotResManager::items_().Find(abname);
  const std::int32_t zipType = item != nullptr ? item->zipType : 0;
  if (zipType <= 0) {
    co_return;
  }
  resources::LoaderHost& boot = resources::BootController("LoadAssetBundleAsync");
  std::int32_t nCurZipOrder = boot.CurrentUnzipOrder();
  // Taken once as the fixed total; later calls give what is still left. With a total of 1000 and
  // 400 left, the progress shown is 600 of 1000.
  const std::int64_t nTotalSize = boot.DeferredUnzipSize(zipType);
  if (nTotalSize > 0) {
    ZIPWrapper::SetSleepInterval(kWaitingSleepInterval);
  }
  // An archive of order 3 waits while the current order is 1, 2 or 3 and goes on at 4; a current
  // order below 1 also ends the wait. The order is read again after each pause, since unpacking
  // advances meanwhile.
  while (nCurZipOrder >= 1 && zipType >= nCurZipOrder) {
    boot.ShowUnpackProgress(nTotalSize - boot.DeferredUnzipSize(zipType), nTotalSize);
    co_await platform::Seconds(kUnpackProgressPause);
    nCurZipOrder = boot.CurrentUnzipOrder();
  }
  // Says that the scene is loading. It replaces the progress display, and also appears when the
  // loop above had nothing to wait for.
  boot.ShowTip("正在加载场景");
  if (nTotalSize > 0) {
    ZIPWrapper::SetSleepInterval(kIdleSleepInterval);
  }
}

// How the model-bundle tasks end once opening the bundle is over: keep the bundle, then read the
// model from it, or end the read when that cannot be done.
platform::Task<> ReadModelFromBundle(std::string abname, std::shared_ptr<AssetBundle> loaded,
                                     platform::Ref<platform::SceneObject> parent,
                                     std::string fileName, lua::FunctionRef callback,
                                     ScriptValue param, bool isCreature, std::string srcFile) {
  // Stored before the model is looked up, so if another load stored this bundle first, the model
  // is read from that one and the newly opened copy is not used.
  const std::shared_ptr<AssetBundle> bundle = StoreBundle(abname, std::move(loaded));
  std::shared_ptr<platform::AssetRequest> request;
  if (bundle && bundle->Contains(fileName)) {
    try {
      request = bundle->LoadAssetAsync<platform::ObjectTemplate>(fileName);
    } catch (const platform::AssetError& error) {
      core::LogError("HotResManager cannot read model " + srcFile + ": " + error.what());
    }
  }
  // Reached with no bundle, with a bundle that lacks the model, or after a refused request. No
  // model load follows that could end this read, so it is ended here; otherwise the models queued
  // behind it would stay waiting.
  if (!request) {
    HotResManager::OnReadModelEnd();
    co_return;
  }
  co_await HotResManager::AsyncLoadModel(std::move(parent), std::move(request), std::move(callback),
                                         std::move(param), isCreature, std::move(srcFile));
}

}  // namespace

namespace resources {

// For callers that cannot go on without a boot controller, because they need its task owner or its
// unpacking state; `member` only names the caller in the message. UnZipNow can do without one and
// asks FindLoaderHost itself.
LoaderHost& BootController(const char* member) {
  LoaderHost* boot = FindLoaderHost();
  if (boot == nullptr) {
    throw std::runtime_error(std::string("HotResManager.") + member +
                             ": no boot controller on Helper.mainLogicObj");
  }
  return *boot;
}

std::filesystem::path DataFolder() {
  return Runtime::Current().config().persistentDataPath;
}

std::shared_ptr<AssetBundle> LoadBundleFile(const std::filesystem::path& file) {
  std::error_code ignored;
  // A missing file is a normal miss and gives null without a log entry, as GetAssetBundle may look
  // in two places. The error_code overload makes a failed check count as missing instead of
  // throwing.
  if (!std::filesystem::exists(file, ignored)) {
    return nullptr;
  }
  try {
    return Runtime::Current().assets().LoadFromFile(file);
  } catch (const platform::BundleError& error) {
    core::LogError(std::string("HotResManager cannot open bundle: ") + error.what());
    return nullptr;
  }
}

// Keeps the asynchronous loads to the rule of LoadBundleFile: a file that is not there stays
// silent, one that is there but will not open is logged.
void ReportFailedOpen(const std::filesystem::path& file, const platform::LoadRequest& request) {
  std::error_code ignored;
  if (!request.error().empty() && std::filesystem::exists(file, ignored)) {
    core::LogError("HotResManager cannot open bundle: " + request.error());
  }
}

}  // namespace resources

// Model-bundle file loads under way, by bundle name. AsyncLoadModelAssetBundle files its request
// here so that GetAssetBundle can finish that request instead of opening the same file a second
// time.
std::unordered_map<std::string, std::shared_ptr<platform::BundleRequest>>&
HotResManager::loadABRequestCache() {
  return S().loadABRequestCache;
}
std::shared_ptr<AssetBundle>& HotResManager::Pb_() {
  return S().Pb_;
}
std::shared_ptr<AssetBundle>& HotResManager::Lua_() {
  return S().Lua_;
}
std::shared_ptr<AssetBundle>& HotResManager::Resource_() {
  return S().Resource_;
}
std::shared_ptr<AssetBundle>& HotResManager::UI_() {
  return S().UI_;
}
// Marks that a model read holds the queue. OnReadModelEnd clears it, so a read that ends without
// that call keeps the waiting models from starting.
bool& HotResManager::m_isReadingModel() {
  return S().m_isReadingModel;
}
// Reads waiting their turn; OnReadModelEnd takes them from the front.
std::deque<HotResManager::LoadModelCache>& HotResManager::m_readModelList() {
  return S().m_readModelList;
}

// The catalogue must already list these three names, since GetAssetBundle throws for a name it
// does not know. A listed bundle that cannot be loaded leaves its pointer null.
void HotResManager::Cache() {
  Pb_() = GetAssetBundle("pb");
  Lua_() = GetAssetBundle("lua");
  Resource_() = GetAssetBundle("res");
}

// Blocks until the bundle is there or its attempts are used up: the stored bundle first, then a
// load already under way, then the location the catalogue names, then the other one. A null result
// is not remembered, so the next call tries again.
std::shared_ptr<AssetBundle> HotResManager::GetAssetBundle(const std::string& abname) {
  Item* item = items_().Find(abname);
  if (item == nullptr) {
    throw std::out_of_range("HotResManager.GetAssetBundle: " + abname + " is not in the catalogue");
  }
  if (item->ab) {
    return item->ab;
  }
  if (const auto pending = loadABRequestCache().find(abname);
      pending != loadABRequestCache().end()) {
    // Its own task removes the entry when it resumes.
    const std::shared_ptr<platform::BundleRequest> request = pending->second;
    // Blocks until the request completes. The local shared_ptr keeps the request alive even if its
    // cache entry goes away, and its result is returned as it is, null included, without a look at
    // the other location.
    request->Wait();
    item->ab = request->assetBundle();
    return item->ab;
  }
  const std::filesystem::path data = resources::DataFolder();
  switch (item->path) {
    case ePath::ePath_PersistantDataPath:
      // Must come before the open: until the archive is unpacked the file may be absent or only
      // partly written.
      UnZipNow(*item, data, abname);
      item->ab = resources::LoadBundleFile(data / abname);
      break;
    case ePath::ePath_StreamingAssets:
      item->ab = ReadBuiltinBundle(abname);
      break;
    default:
      core::LogError("cannot find ab " + abname);
      return nullptr;
  }
  if (item->ab) {
    return item->ab;
  }
  // The second attempt swaps the locations: a built-in bundle is looked for in the data folder
  // under its plain name, a data-folder bundle in the built-in folder under its coded name.
  item->ab = item->path == ePath::ePath_StreamingAssets ? resources::LoadBundleFile(data / abname)
                                                        : ReadBuiltinBundle(abname);
  return item->ab;
}

// Makes sure no unpacking of this bundle is outstanding when it returns. A waiting archive is
// unpacked here on the calling thread, one already with the worker is waited for, and other states
// need nothing.
void HotResManager::UnZipNow(Item& item, const std::filesystem::path& path,
                             const std::string& abname) {
  switch (item.zipStatus) {
    case eZipStatus::eZipStatus_Wait: {
      if (resources::LoaderHost* boot = resources::FindLoaderHost()) {
        // Comes before the unpacking, so that deferred unpacking does not take on the same archive
        // as well. With no boot controller there is nothing to tell.
        boot->SkipDeferredUnzip(abname);
      }
      const auto request = ReadBuiltinNow(DecodeStreamingAssetsFileName(abname + ".zip"));
      if (const auto bytes = FetchedBytes(*request); bytes && !bytes->empty()) {
        const std::filesystem::path target = resources::DataFolder() / abname;
        // Bundle names may contain folders. If this throws, the status is still Wait, so a later
        // call tries the archive again.
        std::filesystem::create_directories(target.parent_path());
        ZIPWrapper::DecompressFileLZMABytes(*bytes, target.string());
      } else {
        core::LogError("HotResManager UnZipNow cannot read the archive of " + abname + ": " +
                       request->error());
      }
      // Set after a failed read too, so an unreadable archive is tried once. The open that follows
      // then finds no new file, and GetAssetBundle turns to the built-in copy.
      item.zipStatus = eZipStatus::eZipStatus_Finish;
      break;
    }
    case eZipStatus::eZipStatus_Zipping:
      WaitForDecode((path / abname).string());
      break;
    default:
      break;
  }
}

// Starts a load and returns; the result is seen by polling IsBundleLoaded. Nothing records that a
// load is under way, so a second call before the first ends starts another task, and StoreBundle
// keeps whichever bundle arrives first.
void HotResManager::LoadAssetBundleAsync(const std::optional<std::string>& abname) {
  Item* item = abname ? items_().Find(*abname) : nullptr;
  if (item == nullptr || item->ab) {
    return;
  }
  switch (item->path) {
    case ePath::ePath_StreamingAssets: {
      platform::Component& tasks = resources::BootController("LoadAssetBundleAsync").TaskOwner();
      const std::string coded = DecodeStreamingAssetsFileName(*abname);
      if (GameGlobal::needMix()) {
        tasks.StartTask(AsyncLoadAssetBundleEx(*abname, coded));
      } else {
        tasks.StartTask(AsyncLoadAssetBundle(FILE_STREAM_ASSET_PATH(), *abname, coded));
      }
      return;
    }
    case ePath::ePath_PersistantDataPath: {
      platform::Component& tasks = resources::BootController("LoadAssetBundleAsync").TaskOwner();
      const std::filesystem::path data = resources::DataFolder();
      // Runs before the task starts and may block the caller, either to unpack the archive or to
      // wait for the decode worker.
      UnZipNow(*item, data, *abname);
      tasks.StartTask(AsyncLoadAssetBundle(data, *abname, *abname));
      return;
    }
    default:
      core::LogError("cannot find ab " + *abname);
  }
}

// Strings and paths are taken by value because the task outlives the call that started it;
// references to the caller's locals would dangle after the first wait.
platform::Task<> HotResManager::AsyncLoadAssetBundle(std::filesystem::path path, std::string abname,
                                                     std::string filename) {
  co_await platform::NextFrame();
  co_await WaitForDeferredUnpacking(abname);
  const std::filesystem::path file = path / filename;
  const auto request = Runtime::Current().assets().LoadFromFileAsync(file);
  co_await platform::WaitFor(request);
  if (!request->assetBundle()) {
    resources::ReportFailedOpen(file, *request);
  }
  // Also called with null after a failed open. The item then stays unloaded, and IsBundleLoaded
  // keeps answering false.
  StoreBundle(abname, request->assetBundle());
}

platform::Task<> HotResManager::AsyncLoadAssetBundleEx(std::string abname, std::string filename) {
  co_await platform::NextFrame();
  co_await WaitForDeferredUnpacking(abname);
  auto fetch = Runtime::Current().web().RequestBuiltinFile(filename);
  co_await platform::WaitFor(fetch);
  auto bytes = FetchedBytes(*fetch);
  // Lets go of the fetched copy before the bundle is opened, so the raw and decoded bytes need not
  // stay in memory together.
  fetch.reset();
  if (!bytes) {
    co_return;
  }
  const auto request = Runtime::Current().assets().LoadFromMemoryAsync(std::move(*bytes), abname);
  co_await platform::WaitFor(request);
  if (!request->assetBundle()) {
    core::LogError("HotResManager cannot open bundle " + abname + ": " + request->error());
  }
  StoreBundle(abname, request->assetBundle());
}

// A name outside the catalogue counts as loaded, because no load would ever change the answer and
// a script polling for it would wait forever. No name at all gives false.
bool HotResManager::IsBundleLoaded(const std::optional<std::string>& abname) {
  if (!abname) {
    return false;
  }
  const Item* item = items_().Find(*abname);
  return item == nullptr || item->ab != nullptr;
}

bool HotResManager::IsBundleDownloaded(const std::optional<std::string>& abname) {
  if (!abname) {
    return false;
  }
  const Item* item = items_().Find(*abname);
  // Unknown names count as present here too; only a catalogued item without a location is still to
  // be downloaded.
  return item == nullptr || item->path != ePath::ePath_None;
}

// Runs for a read that already holds the model queue. Its returns without a task therefore end
// that read first, and a started task takes over the duty.
void HotResManager::GetModelAssetBundleAsync(const std::string& abname,
                                             platform::SceneObject* parent,
                                             const std::string& fileName, lua::FunctionRef callback,
                                             ScriptValue param, bool isCreature,
                                             const std::string& srcFile) {
  Item* item = items_().Find(abname);
  if (item == nullptr || item->ab) {
    // Only a read that found the bundle unloaded comes here; end it rather than hold the queue.
    OnReadModelEnd();
    return;
  }
  platform::Component& tasks = resources::BootController("ReadModelAsync").TaskOwner();
  std::filesystem::path file;
  switch (item->path) {
    case ePath::ePath_StreamingAssets:
      // Scrambled bundles have to be fetched and decoded in memory, so they get their own task;
      // the other cases only settle `file` and share the load at the end.
      if (GameGlobal::needMix()) {
        tasks.StartTask(AsyncLoadModelAssetBundleEx(parent, DecodeStreamingAssetsFileName(abname),
                                                    abname, fileName, std::move(callback),
                                                    std::move(param), isCreature, srcFile));
        return;
      }
      file =
          std::filesystem::path(FILE_STREAM_ASSET_PATH()) / DecodeStreamingAssetsFileName(abname);
      break;
    case ePath::ePath_PersistantDataPath:
      try {
        UnZipNow(*item, resources::DataFolder(), abname);
      } catch (...) {
        // Frees the queue before the failure goes on to the caller; without this the models
        // waiting behind this one would not get their turn.
        OnReadModelEnd();
        throw;
      }
      file = resources::DataFolder() / abname;
      break;
    default:
      core::LogError("cannot find ab " + abname);
      OnReadModelEnd();
      return;
  }
  tasks.StartTask(AsyncLoadModelAssetBundle(
      parent, Runtime::Current().assets().LoadFromFileAsync(file), abname, fileName,
      std::move(callback), std::move(param), isCreature, srcFile));
}

platform::Task<> HotResManager::AsyncLoadModelAssetBundle(
    platform::Ref<platform::SceneObject> parent,
    std::shared_ptr<platform::BundleRequest> asyncRequest, std::string abname, std::string fileName,
    lua::FunctionRef callback, ScriptValue param, bool isCreature, std::string srcFile) {
  // Filed before the wait so that GetAssetBundle can find it. This replaces an earlier request for
  // the same bundle, which is why the removal below compares the request and not just the name.
  loadABRequestCache()[abname] = asyncRequest;
  co_await platform::WaitFor(asyncRequest);
  // A later load of the same bundle may have taken the slot; that one is left to its task.
  if (const auto it = loadABRequestCache().find(abname);
      it != loadABRequestCache().end() && it->second == asyncRequest) {
    loadABRequestCache().erase(it);
  }
  // A failed open passes null on. The read then ends, unless another load has stored the bundle in
  // the meantime.
  co_await ReadModelFromBundle(std::move(abname), asyncRequest->assetBundle(), std::move(parent),
                               std::move(fileName), std::move(callback), std::move(param),
                               isCreature, std::move(srcFile));
}

// `fullPath` is the coded name inside the built-in folder. This load is not filed in
// loadABRequestCache, so a GetAssetBundle call in the meantime opens its own copy, and StoreBundle
// keeps that one.
platform::Task<> HotResManager::AsyncLoadModelAssetBundleEx(
    platform::Ref<platform::SceneObject> parent, std::string fullPath, std::string abname,
    std::string fileName, lua::FunctionRef callback, ScriptValue param, bool isCreature,
    std::string srcFile) {
  auto fetch = Runtime::Current().web().RequestBuiltinFile(fullPath);
  co_await platform::WaitFor(fetch);
  auto bytes = FetchedBytes(*fetch);
  fetch.reset();
  if (!bytes) {
    // The task stops before ReadModelFromBundle, which would otherwise end the read.
    OnReadModelEnd();
    co_return;
  }
  const auto request = Runtime::Current().assets().LoadFromMemoryAsync(std::move(*bytes), abname);
  co_await platform::WaitFor(request);
  // Logs but does not return: ReadModelFromBundle still has to end the read, or can use a bundle
  // stored by another load.
  if (!request->assetBundle()) {
    core::LogError("HotResManager cannot open bundle " + abname + ": " + request->error());
  }
  co_await ReadModelFromBundle(std::move(abname), request->assetBundle(), std::move(parent),
                               std::move(fileName), std::move(callback), std::move(param),
                               isCreature, std::move(srcFile));
}

// Releases the queue and starts the next waiting model. When ReadModelAsync answers false the loop
// goes on to the one after it, and it stops at the first true or when nothing is waiting.
void HotResManager::OnReadModelEnd() {
  auto& waiting = m_readModelList();
  for (;;) {
    m_isReadingModel() = false;
    if (waiting.empty()) {
      return;
    }
    // Taken out of the queue before the call below, so that a nested OnReadModelEnd, such as the
    // one on an early return of GetModelAssetBundleAsync, cannot start the same entry twice.
    LoadModelCache next = std::move(waiting.front());
    waiting.pop_front();
    if (ReadModelAsync(next.parent.Get(), next.fileName, std::move(next.callback),
                       std::move(next.param), next.isCreature)) {
      return;
    }
  }
}

}  // namespace qorvale
