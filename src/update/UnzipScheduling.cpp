// Built-in archives: unpacked before the launch (order 1, or everything on an emulator),
// or after it in ascending order while the game already runs.
#include <algorithm>
#include <filesystem>

#include "codec/ZIPWrapper.h"
#include "core/GameGlobal.h"
#include "core/LogGate.h"
#include "core/Scramble.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/WebClient.h"
#include "update/UnzipScheduler.h"

namespace qorvale::update {

namespace {

// Both counters are compared with > after the increment, so the collection comes at the 31st
// archive and the background save at the 201st.
constexpr int kCollectAfter = 30;
constexpr int kLateSaveAfter = 200;
constexpr int kLateZipSleepInterval = 20;
constexpr int kIdleSleepInterval = 500;

// Where an archive unpacks to; a name with folders gets them in the persistent data folder.
std::string UnpackTarget(const std::string& name) {
  const std::filesystem::path file = Runtime::Current().config().persistentDataPath / name;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return file.string();
}

std::shared_ptr<platform::WebRequest> RequestBuiltinArchive(const std::string& name) {
  return Runtime::Current().web().RequestBuiltinFile(
      HotResManager::DecodeStreamingAssetsFileName(name + ".zip"));
}

}  // namespace

platform::Task<> UnzipScheduler::UnZipFiles(UnzipPlan& plan) {
  if (plan.unpackNow.empty()) {
    co_return;
  }
  if (plan.emulatorNotice) {
    tips_.SetBarText("根据当前设备情况，首次安装游戏需解压全部资源，用时较久，请耐心等待！");
  }
  int count = 0;
  std::int64_t unpacked = 0;
  for (const auto& [name, size] : plan.unpackNow) {
    // Shown before each archive, from the sizes of those already unpacked: with sizes 10 and 30
    // the bar is given 0 of 40, then 10 of 40. A failed archive adds nothing.
    tips_.TipsRatio(static_cast<std::int32_t>(RatioType::ZipFile), unpacked, plan.nZipTotalSize);
    auto request = RequestBuiltinArchive(name);
    co_await platform::WaitFor(request);
    if (UnpackBuiltinArchive(name, *request)) {
      unpacked += size;
      if (HotResManager::Item* item = HotResManager::items_().Find(name)) {
        item->zipStatus = HotResManager::eZipStatus::eZipStatus_Finish;
        state_.SaveVersion(name, *item);
      }
    }
    // Gives up this coroutine's hold on the response before the collection and before the next
    // archive is requested.
    request.reset();
    if (++count > kCollectAfter) {
      owner_.engine().CollectGarbage();
      count = 0;
    }
  }
}

// Failures are logged and returned as false rather than thrown, so one bad archive does not end
// the loop in UnZipFiles and is not recorded as finished.
bool UnzipScheduler::UnpackBuiltinArchive(const std::string& name, platform::WebRequest& request) {
  if (!request.isSuccess() || request.bytes().empty()) {
    core::LogError("LoadVersionUnderStreamingAssets readfile.bytes==null name=" + name +
                   "  err=" + request.error());
    return false;
  }
  const auto bytes = core::DecodeWWWFile(&request, GameGlobal::abFileKey(), false);
  try {
    ZIPWrapper::DecompressFileLZMABytes(*bytes, UnpackTarget(name));
  } catch (const std::exception& error) {
    core::LogError("LoadVersionUnderStreamingAssets readfile.bytes==null name=" + name +
                   "  err=" + error.what());
    return false;
  }
  return true;
}

// Sorts by descending order because LateUnZipFiles takes names from the back: orders 3, 2, 5
// become 5, 3, 2, and 2 is unpacked first. Among equal orders the one given last goes first. Only
// the new names are sorted before they are appended, so the list should be empty when this is
// called.
void UnzipScheduler::SortLateUnZipList(std::vector<LastUnzipOrderData> deferred) {
  std::stable_sort(
      deferred.begin(), deferred.end(),
      [](const LastUnzipOrderData& a, const LastUnzipOrderData& b) { return a.order > b.order; });
  for (LastUnzipOrderData& data : deferred) {
    lateUnZipList.push_back(std::move(data.name));
  }
}

platform::Task<> UnzipScheduler::LateUnZipFiles() {
  ZIPWrapper::SetSleepInterval(kLateZipSleepInterval);
  state_.isLateZipping = true;
  int count = 0;
  while (!lateUnZipList.empty()) {
    // Lets decodes already queued finish before the next name is taken.
    while (ZIPWrapper::HasQueuedDecode()) {
      co_await platform::Seconds(0.05);
    }
    // SkipLateUnzipFile may have emptied the list during the wait, and back() on an empty vector
    // is undefined.
    if (lateUnZipList.empty()) {
      break;
    }
    const std::string name = std::move(lateUnZipList.back());
    // Once popped, the archive is out of reach of SkipLateUnzipFile and no longer counted by
    // GetUnZipFileOrderSize, even while it is still being unpacked.
    lateUnZipList.pop_back();
    HotResManager::Item* item = HotResManager::items_().Find(name);
    if (item == nullptr) {
      core::LogError("LateUnZipFiles not items_.ContainsKey(name)");
      continue;
    }
    nCurUnZipFileOrder = item->zipType;
    auto request = RequestBuiltinArchive(name);
    co_await platform::WaitFor(request);
    if (!request->isSuccess() || request->bytes().empty()) {
      core::LogError("LateUnZipFiles readfile.bytes==null name=" + name +
                     "  err=" + request->error());
      continue;
    }
    item->zipStatus = HotResManager::eZipStatus::eZipStatus_Zipping;
    auto bytes = core::DecodeWWWFile(request.get(), GameGlobal::abFileKey(), false);
    request.reset();
    const DecodeResult result =
        co_await ZIPWrapper::AsyncDecode(name, std::move(*bytes), UnpackTarget(name));
    if (result != DecodeResult::Done) {
      // Not recorded: the next start plans it again.
      core::LogError("LateUnZipFiles cannot unpack " + name + ": " + DecodeResultName(result));
      item->zipStatus = HotResManager::eZipStatus::eZipStatus_Wait;
      continue;
    }
    item->zipStatus = HotResManager::eZipStatus::eZipStatus_Finish;
    state_.SaveVersion(name, *item);
    if (++count > kLateSaveAfter) {
      state_.SavePersistentManifestInBackground();
      count = 0;
    }
  }
  // Writes the records made since the last background save, and returns only when they are stored;
  // the late unpacking counts as running until then.
  state_.SavePersistentManifest();
  ZIPWrapper::SetSleepInterval(kIdleSleepInterval);
  nCurUnZipFileOrder = 0;
  state_.isLateZipping = false;
}

// Adds the sizes of waiting archives whose order is at most nTargetOrder. It walks from the back
// and stops at the first higher order, which is right only while the list is in descending order.
// With orders 5, 3, 2 and sizes 50, 30, 20, a target of 3 gives 20 + 30 = 50.
std::int64_t UnzipScheduler::GetUnZipFileOrderSize(std::int32_t nTargetOrder) const {
  std::int64_t size = 0;
  for (auto it = lateUnZipList.rbegin(); it != lateUnZipList.rend(); ++it) {
    const HotResManager::Item* item = HotResManager::items_().Find(*it);
    if (item == nullptr) {
      continue;
    }
    if (item->zipType > nTargetOrder) {
      break;
    }
    size += item->size;
  }
  return size;
}

void UnzipScheduler::SkipLateUnzipFile(const std::string& name) {
  const auto found = std::find(lateUnZipList.begin(), lateUnZipList.end(), name);
  if (found != lateUnZipList.end()) {
    // Erasing in place keeps the descending order that the unpacking and the size count rely on.
    lateUnZipList.erase(found);
  }
}

}  // namespace qorvale::update
