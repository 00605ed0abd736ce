// The download queue: files without a usable copy are fetched one at a time or side by
// side, checked against their digests with fail-over over the download addresses, and
// stored (or unpacked) in the persistent data folder.
#include "update/DownloadQueue.h"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "codec/ZIPWrapper.h"
#include "core/LogGate.h"
#include "log/LogCenter.h"
#include "platform/files/AtomicFile.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/Redact.h"
#include "platform/web/ResumeRecord.h"
#include "platform/web/StreamDigest.h"
#include "platform/web/WebClient.h"
#include "update/InterruptedWrites.h"

namespace qorvale::update {

namespace {

using Item = HotResManager::Item;

constexpr std::size_t kMaxSideBySide = 20;
constexpr int kCollectAfter = 30;
constexpr std::int64_t kSimulatedBytesPerFrame = 20000;
constexpr std::int32_t kFakeUnzipScale = 15000;
constexpr double kUnzipCheckPause = 0.2;
// While files are recorded the persistent manifest is saved this often, so that a kill loses
// at most the files of the last second (or the last few dozen).
constexpr double kSaveEverySeconds = 1.0;
constexpr int kSaveEveryFiles = 50;
// The worker's idle pause while downloads may hand it archives, so that none waits long.
constexpr int kDownloadSleepInterval = 20;
constexpr int kIdleSleepInterval = 500;
// A test hook: the process dies by SIGKILL right after the last download of a run, before
// anything else hears of it.
constexpr const char* kKillAfterLastDownload = "QORVALE_KILL_AFTER_LAST_DOWNLOAD";

std::filesystem::path PersistentFile(const std::string& name) {
  return Runtime::Current().config().persistentDataPath / name;
}

// Downloads land beside their target and replace it only once they are complete and
// checked, so a crash never leaves a truncated file under a current name.
std::filesystem::path PartialFile(const std::string& name) {
  return update::DownloadPartial(PersistentFile(name));
}

std::optional<std::vector<std::uint8_t>> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::nullopt;
  }
  return bytes;
}

// What a signed manifest vouches for: the archive's digest for an archive.
const std::optional<std::array<char, 64>>& ExpectedSha256(const Item& item) {
  return item.zipType <= 0 ? item.sha256 : item.sha256zip;
}

// What a kept copy from an earlier run holds for the entry as it is wanted now.
enum class KeptCopy { None, Part, Whole };

// The digests of a whole kept copy, as a download would have taken them.
struct LocalDigests {
  std::string md5;
  std::string sha256;
};

std::optional<LocalDigests> DigestFile(const std::filesystem::path& file, bool takeSha256) {
  std::ifstream in(file, std::ios::binary);
  platform::StreamDigest md5(platform::StreamDigest::Kind::Md5);
  std::optional<platform::StreamDigest> sha256;
  if (takeSha256) sha256.emplace(platform::StreamDigest::Kind::Sha256);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(in.gcount()));
    md5.Update(bytes);
    if (sha256) sha256->Update(bytes);
  }
  if (in.bad()) return std::nullopt;
  return LocalDigests{md5.Hex(), sha256 ? sha256->Hex() : std::string()};
}

std::shared_ptr<platform::WebRequest> StartDownload(const std::string& url,
                                                    const std::filesystem::path& partial,
                                                    bool takeSha256, const std::string& identity) {
  std::shared_ptr<platform::WebRequest> request;
  try {
    request = std::make_shared<platform::WebRequest>(platform::WebMethod::Get, url);
  } catch (const std::invalid_argument& error) {
    return std::make_shared<platform::WebRequest>(std::vector<std::uint8_t>{}, error.what());
  }
  std::error_code ec;
  std::filesystem::create_directories(partial.parent_path(), ec);
  request->StreamToFile(partial);
  request->ResumeStream(identity);
  if (takeSha256) {
    request->TakeSha256();
  }
  Runtime::Current().web().Send(request);
  return request;
}

}  // namespace

std::string DownloadIdentity(const HotResManager::Item& item) {
  const DigestText& digest = item.zipType <= 0 ? item.md5 : item.md5zip;
  return fmt::format("ver={} md5={}", item.ver, digest.view());
}

bool KeepsPartialDownload(const HotResManager::Item& item, const std::filesystem::path& partial) {
  if (item.path != HotResManager::ePath::ePath_None) {
    return false;
  }
  const auto record = platform::ReadResumeRecord(partial);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(partial, ec);
  return record && record->identity == DownloadIdentity(item) && !ec && size > 0 &&
         size <= static_cast<std::uintmax_t>(std::max(item.size, 0));
}

namespace {

// A kept copy that does not fit the entry goes, so that the request starts over.
KeptCopy KeptCopyOf(const Item& item, const std::filesystem::path& partial) {
  std::error_code ec;
  if (!std::filesystem::exists(partial, ec) &&
      !std::filesystem::exists(platform::ResumeRecordPath(partial), ec)) {
    return KeptCopy::None;
  }
  if (!KeepsPartialDownload(item, partial)) {
    platform::RemoveResumable(partial);
    return KeptCopy::None;
  }
  const bool whole =
      std::filesystem::file_size(partial, ec) == static_cast<std::uintmax_t>(item.size);
  return whole ? KeptCopy::Whole : KeptCopy::Part;
}

bool Matches(const Item& item, const std::string& md5, const std::string& sha256,
             bool checkSha256) {
  if (md5 != (item.zipType <= 0 ? item.md5 : item.md5zip)) {
    return false;
  }
  const auto& expected = ExpectedSha256(item);
  return !checkSha256 ||
         (expected && sha256 == std::string_view(expected->data(), expected->size()));
}

}  // namespace

bool DownloadQueue::AddDownloadQueue(const std::string& name) {
  Item* item = HotResManager::items_().Find(name);
  if (item == nullptr || item->path != HotResManager::ePath::ePath_None ||
      item->downStatus != HotResManager::eDownStatus::eDownStatus_None) {
    return false;
  }
  item->downStatus = HotResManager::eDownStatus::eDownStatus_Downloading;
  const auto& bases = HotResManager::url_();
  if (item->urlIndex < 0 || static_cast<std::size_t>(item->urlIndex) >= bases.size()) {
    return false;
  }
  std::string url = bases[static_cast<std::size_t>(item->urlIndex)] + name;
  if (item->zipType != 0) {
    url += ".zip";
  }
  ++item->urlIndex;
  downloadQueue.push_back({name, std::move(url)});
  if (!downloadFileQueueBegin) {
    owner_.StartTask(DownloadFileQueue());
  }
  return true;
}

platform::Task<> DownloadQueue::DownloadFileQueue() {
  if (downloadFileQueueBegin) {
    co_return;
  }
  downloadFileQueueBegin = true;
  co_await platform::NextFrame();
  fakeTipRatio = 0;
  if (state_.isLateZipping) {
    tips_.Tips("正在加载资源");
    while (state_.isLateZipping) {
      ShowFakeUnzipProgress();
      co_await platform::Seconds(kUnzipCheckPause);
    }
  }
  if (state_.loading_over && fastDownload == 0) {
    co_await DownloadOneAtATime();
  } else {
    ZIPWrapper::SetSleepInterval(kDownloadSleepInterval);
    co_await DownloadSideBySide();
  }
  if (tips_.Shown()) {
    co_await FinishQueuedUnzips();
  }
  if (!state_.isLateZipping) {
    ZIPWrapper::SetSleepInterval(kIdleSleepInterval);
  }
  SaveRecordsIfDue(true);
  downloadFileQueueBegin = false;
  if (state_.luafunc_downloadFinish) {
    state_.luafunc_downloadFinish.Call(1, std::string(), 0, std::string());
  }
}

// The head of the queue, its address stamped so that no cache answers it.
SDownloadFileInfo DownloadQueue::TakeQueuedDownload() {
  SDownloadFileInfo info = std::move(downloadQueue.front());
  downloadQueue.pop_front();
  info.url += "?t=" + std::to_string(platform::LocalTicksNow());
  return info;
}

platform::Task<> DownloadQueue::DownloadOneAtATime() {
  int count = 0;
  while (!downloadQueue.empty()) {
    SDownloadFileInfo next = TakeQueuedDownload();
    co_await LoadAssetBundleFromWWW(std::move(next.name), std::move(next.url));
    if (++count > kCollectAfter) {
      owner_.engine().CollectGarbage();
      count = 0;
    }
  }
}

// Up to twenty downloads run at once; this task steps them by hand, newest first, and
// waits a frame only when none of them finished in a round.
platform::Task<> DownloadQueue::DownloadSideBySide() {
  std::vector<platform::Task<>> running;
  int count = 0;
  while (!downloadQueue.empty() || !running.empty()) {
    while (running.size() < kMaxSideBySide && !downloadQueue.empty()) {
      SDownloadFileInfo next = TakeQueuedDownload();
      running.push_back(LoadAssetBundleFromWWW(std::move(next.name), std::move(next.url)));
    }
    bool anyFinished = false;
    while (!anyFinished) {
      for (std::size_t i = running.size(); i-- > 0;) {
        sideBySideRunning_ = running.size();
        if (!running[i].Step(owner_.engine().time())) {
          running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
          ++count;
          anyFinished = true;
        }
      }
      if (!anyFinished) {
        co_await platform::NextFrame();
      }
    }
    CollectUnzips(false);
    SaveRecordsIfDue(false);
    if (count > kCollectAfter) {
      owner_.engine().CollectGarbage();
      count = 0;
    }
  }
  sideBySideRunning_ = 0;
  checkLoading_();
}

void DownloadQueue::NoteRecorded() {
  ++unsavedRecords_;
}

// The saves on the way are written in the background: the frame does not wait for the
// device's flush. Only `now` waits, so that the run's end is on the device when it returns.
void DownloadQueue::SaveRecordsIfDue(bool now) {
  const double clock = owner_.engine().time().realtimeSinceStartup();
  const bool due = unsavedRecords_ >= kSaveEveryFiles || clock - lastSave_ >= kSaveEverySeconds;
  if (unsavedRecords_ > 0 && (now || due)) {
    state_.SavePersistentManifestInBackground();
    unsavedRecords_ = 0;
    lastSave_ = clock;
  }
  if (now) {
    state_.manifestWriter.Wait();
  }
}

// Archives the worker has finished are recorded as they finish; `last` warns about those
// that are not, as the final pass does.
void DownloadQueue::CollectUnzips(bool last) {
  std::erase_if(downloadZipQueuePath, [&](const SZipQueueInfo& zip) {
    Item* item = HotResManager::items_().Find(zip.name);
    if (item == nullptr) {
      return true;
    }
    if (ZIPWrapper::RemoveDecodeDone(zip.path)) {
      item->zipStatus = HotResManager::eZipStatus::eZipStatus_Finish;
      state_.SaveVersion(zip.name, *item);
      NoteRecorded();
    } else if (ZIPWrapper::RemoveDecodeFailed(zip.path)) {
      // The worker has logged why; the file falls back like a failed download.
      item->zipStatus = HotResManager::eZipStatus::eZipStatus_None;
      item->path = HotResManager::ePath::ePath_StreamingAssets;
    } else {
      if (last) {
        core::LogWarning("DownloadFileQueue 文件没解压完？ " + zip.path);
      }
      return last;
    }
    // The downloaded archive was kept until its unpacked file was recorded.
    platform::RemoveResumable(update::DownloadPartial(zip.path));
    return true;
  });
}

platform::Task<> DownloadQueue::FinishQueuedUnzips() {
  tips_.Tips("正在解压资源，不消耗流量");
  fakeTipRatio = 0;
  while (ZIPWrapper::HasQueuedDecode()) {
    ShowFakeUnzipProgress();
    co_await platform::Seconds(kUnzipCheckPause);
    CollectUnzips(false);
    SaveRecordsIfDue(false);
  }
  tips_.TipsRatio(static_cast<std::int32_t>(RatioType::ZipFile), kFakeUnzipScale, kFakeUnzipScale);
  CollectUnzips(true);
  SaveRecordsIfDue(true);
  downloadZipQueuePath.clear();
  checkLoading_();
  tips_.Tips("正在加载场景");
}

void DownloadQueue::ShowFakeUnzipProgress() {
  tips_.TipsRatio(static_cast<std::int32_t>(RatioType::ZipFile), fakeTipRatio, kFakeUnzipScale);
  fakeTipRatio += static_cast<std::int32_t>(owner_.engine().time().deltaTime() * 1000);
  if (fakeTipRatio > kFakeUnzipScale) {
    fakeTipRatio = 0;
  }
}

platform::Task<> DownloadQueue::LoadAssetBundleFromWWW(std::string name, std::string url) {
  Item* item = HotResManager::items_().Find(name);
  if (item == nullptr) {
    co_return;
  }
  const bool checkSha256 = state_.signedManifest;
  if (checkSha256 && !ExpectedSha256(*item)) {
    // Every address would send bytes nothing vouches for.
    FailDownload(*item, url,
                 fmt::format("获取 {0} 失败 the signed manifest gives no valid {1} for it", name,
                             item->zipType <= 0 ? "sha256" : "sha256zip"));
    NoticeDownload(*item, 0);
    co_return;
  }
  const std::filesystem::path target = PersistentFile(name);
  const std::filesystem::path partial = PartialFile(name);
  const std::string identity = DownloadIdentity(*item);
  if (KeptCopyOf(*item, partial) == KeptCopy::Whole) {
    if (const auto digests = DigestFile(partial, checkSha256);
        digests && Matches(*item, digests->md5, digests->sha256, checkSha256)) {
      core::Log("using the whole download of " + name + " that an earlier run left");
      NoticeDownload(*item, co_await StoreDownload(*item, partial, target));
      co_return;
    }
    platform::RemoveResumable(partial);
  }
  auto request = StartDownload(url, partial, checkSha256, identity);
  std::int64_t simulated = 0;
  while (!request->isDone()) {
    if (tips_.Shown()) {
      simulated = std::min<std::int64_t>(simulated + kSimulatedBytesPerFrame, item->size);
      tips_.TipsRatio(static_cast<std::int32_t>(RatioType::DownloadFile),
                      state_.files_updatedSize + simulated, state_.files_totalSize);
    }
    co_await platform::NextFrame();
  }
  const bool moreAddresses =
      static_cast<std::size_t>(item->urlIndex) < HotResManager::url_().size();
  std::string failure;
  if (request->isSuccess()) {
    const DigestText& expected = item->zipType <= 0 ? item->md5 : item->md5zip;
    const auto& sha256 = ExpectedSha256(*item);
    const std::string expectedSha256 =
        checkSha256 ? std::string(sha256->begin(), sha256->end()) : std::string();
    const bool md5Matches = request->md5() == expected;
    if (Matches(*item, request->md5(), request->sha256(), checkSha256)) {
      if (request->resumedFrom() > 0) {
        core::Log(fmt::format("resumed {} after {} kept bytes", name, request->resumedFrom()));
      }
      CountFetched(url, (item->zipType <= 0 ? item->size : item->zipsize) -
                            static_cast<std::int64_t>(request->resumedFrom()));
      const std::int32_t result = co_await StoreDownload(*item, partial, target);
      NoticeDownload(*item, result);
      co_return;
    }
    platform::RemoveResumable(partial);
    failure = md5Matches ? fmt::format("获取 {0} 失败 sha256 = {1} expected = {2} ", name,
                                       request->sha256(), expectedSha256)
                         : fmt::format("获取 {0} 失败 md5 = {1} oldmd5 = {2} ", name,
                                       request->md5(), item->md5.view());
  } else {
    platform::RemoveResumable(partial);
    const std::string shown = platform::RedactAddress(url);
    failure = request->statusCode() != 0
                  ? fmt::format("获取 {0} ({3})失败 error = {1}  msg = {2} ", name,
                                request->statusCode(), request->statusMessage(), shown)
                  : fmt::format("获取 {0} ({2})失败 request.Response = null {1}", name,
                                platform::WebRequestStateName(request->state()), shown);
  }
  if (moreAddresses) {
    item->downStatus = HotResManager::eDownStatus::eDownStatus_None;
    AddDownloadQueue(name);
    co_return;
  }
  FailDownload(*item, url, failure);
  NoticeDownload(*item, 0);
}

// Counts a download whose digest matched, unpacks or commits it and records it in the
// manifest; 1 when the file is in place (or handed to the worker), 0 when it could not
// be stored.
platform::Task<std::int32_t> DownloadQueue::StoreDownload(Item& item,
                                                          const std::filesystem::path& partial,
                                                          const std::filesystem::path& target) {
  ++state_.files_updated;
  state_.files_updatedSize += item.size;
  tips_.TipsRatio(static_cast<std::int32_t>(RatioType::DownloadFile), state_.files_updatedSize,
                  state_.files_totalSize);
  if (item.zipType != 0) {
    // The archive stays on the device until its unpacked file is recorded: a kill meanwhile
    // leaves a whole download that the next start uses without fetching it again.
    auto bytes = ReadAll(partial);
    if (!bytes) {
      platform::RemoveResumable(partial);
      FailDownload(item, target.string(), "cannot read the downloaded archive of " + item.name);
      co_return 0;
    }
    if (!tips_.Shown()) {
      const DecodeResult decoded =
          co_await ZIPWrapper::AsyncDecode(item.name, std::move(*bytes), target.string());
      platform::RemoveResumable(partial);
      if (decoded != DecodeResult::Done) {
        FailDownload(
            item, target.string(),
            "cannot unpack the archive of " + item.name + ": " + DecodeResultName(decoded));
        co_return 0;
      }
      item.zipStatus = HotResManager::eZipStatus::eZipStatus_Finish;
    } else if (ZIPWrapper::AsyncDecodeNoCoroutine(item.name, std::move(*bytes), target.string())) {
      downloadZipQueuePath.push_back({target.string(), item.name});
      item.zipStatus = HotResManager::eZipStatus::eZipStatus_Zipping;
    } else {
      platform::RemoveResumable(partial);
    }
  } else {
    // On the device before the manifest records it: a power loss must not leave a
    // recorded file whose bytes never got there.
    const auto failure = platform::CommitFile(partial, target);
    platform::RemoveResumable(partial);
    if (failure) {
      FailDownload(item, target.string(),
                   "cannot store " + target.string() + ": " + failure->error.message());
      co_return 0;
    }
  }
  if (item.zipStatus != HotResManager::eZipStatus::eZipStatus_Zipping) {
    state_.SaveVersion(item.name, item);
    NoteRecorded();
  }
  item.path = HotResManager::ePath::ePath_PersistantDataPath;
  item.downStatus = HotResManager::eDownStatus::eDownStatus_Finish;
  co_return 1;
}

void DownloadQueue::CountFetched(const std::string& url, std::int64_t bytes) {
  FetchTally& fetched = state_.fetched;
  ++fetched.files;
  fetched.bytes += bytes;
  ++fetched.filesByHost[platform::HostOf(url)];
}

// The last address failed too: the file falls back to whatever copy exists.
void DownloadQueue::FailDownload(Item& item, const std::string& url, const std::string& failure) {
  tips_.Tips("加载文件失败：" + platform::RedactAddress(url));
  LogCenter::LogError(failure);
  std::error_code ec;
  item.path = std::filesystem::exists(PersistentFile(item.name), ec)
                  ? HotResManager::ePath::ePath_PersistantDataPath
                  : HotResManager::ePath::ePath_StreamingAssets;
  item.downStatus = HotResManager::eDownStatus::eDownStatus_Finish;
}

void DownloadQueue::NoticeDownload(const Item& item, std::int32_t result) {
  // The last download of a run is saved at once: nothing waits for the unpacking to end.
  const bool last = downloadQueue.empty() && sideBySideRunning_ <= 1;
  SaveRecordsIfDue(last);
  if (const char* kill = std::getenv(kKillAfterLastDownload);
      last && kill != nullptr && *kill != '\0') {
    std::raise(SIGKILL);
  }
  if (!state_.loading_over) {
    checkLoading_();
    return;
  }
  if (!tips_.Shown() && state_.luafunc_downloadFinish) {
    // A failing notice must not stop the queue.
    try {
      state_.luafunc_downloadFinish.Call(result, item.type, item.pack, item.name);
    } catch (const std::exception& error) {
      core::LogError(error.what());
    }
  }
  packFileDone_(item.pack);
}

void DownloadQueue::ResetTipDownload(std::int64_t nTotalSize) {
  state_.files_updatedSize = 0;
  state_.files_totalSize = nTotalSize;
  tips_.TipsRatio(static_cast<std::int32_t>(RatioType::DownloadFile), 0, nTotalSize);
}

}  // namespace qorvale::update
