// The remote version check: the server manifest with fail-over over three servers, the
// bundle-name table, the built-in and persistent manifests, the plan of where every file's
// usable copy is, the start-up checks and the hand-over to the downloads and the unpacking.
#include <fmt/format.h>

#include <memory>
#include <sstream>
#include <unordered_map>

#include "core/GameGlobal.h"
#include "core/LogGate.h"
#include "core/Scramble.h"
#include "core/SharedValues.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/Redact.h"
#include "platform/web/WebClient.h"
#include "update/DownloadQueue.h"
#include "update/InterruptedWrites.h"
#include "update/ManifestModel.h"
#include "update/ManifestText.h"
#include "update/ManifestXml.h"
#include "update/SignedManifests.h"
#include "update/VersionCheck.h"

namespace qorvale::update {

namespace {

using platform::WebRequest;

constexpr const char* kServerManifestFailed = "加载服务器版本信息文件失败，网络异常或者文件不存在";
constexpr const char* kRedirectFailed = "加载转换服务器版本信息文件失败，网络异常或者文件不存在";

// Returns as soon as the request is sent, so a caller can have two under way before waiting for
// either. The digest is switched on before sending because it is taken while the bytes arrive.
std::shared_ptr<WebRequest> SendGet(const std::string& url, bool keepAlive,
                                    bool takeSha256 = false) {
  auto request = std::make_shared<WebRequest>(platform::WebMethod::Get, url);
  request->set_keepAlive(keepAlive);
  if (takeSha256) {
    request->TakeSha256();
  }
  Runtime::Current().web().Send(request);
  return request;
}

std::string ServerAddress(int index) {
  switch (index) {
    case 0:
      return GameGlobal::url_ver_();
    case 1:
      return GameGlobal::url_ver2_();
    default:
      return GameGlobal::url_ver3_();
  }
}

// The failure line of a manifest request, with or without a response.
std::string RequestFailure(const std::string& address, const WebRequest& request) {
  // Status 0 stands for no response at all; the request's state is then the only thing to report.
  if (request.statusCode() != 0) {
    return fmt::format("获取 {} 失败 error = {}  msg = {}", platform::RedactAddress(address),
                       request.statusCode(), request.statusMessage());
  }
  return fmt::format("获取 {} 失败 request.Response = null  {}", platform::RedactAddress(address),
                     platform::WebRequestStateName(request.state()));
}

// The `root` element of a successful manifest response; none (with the reason) when the
// request failed or its body is not a manifest.
pugi::xml_node ManifestRoot(const WebRequest& request, pugi::xml_document& doc,
                            std::string& failure, const std::string& address) {
  if (!request.isSuccess()) {
    failure = RequestFailure(address, request);
    return {};
  }
  std::vector<manifest::NulEntry> cut;
  const pugi::xml_parse_result parsed = manifest::LoadManifest(doc, request.bytes(), cut);
  // A refused entry is only logged here; the rest of the manifest stays in use.
  for (const manifest::NulEntry& entry : cut) {
    core::LogError("server manifest entry refused (NUL in " + entry.attribute + "): \"" +
                   entry.writtenName + "\"");
  }
  // A failed parse and a missing root element both end as an empty node; the failure line below
  // tells them apart.
  pugi::xml_node root = parsed ? doc.child(manifest::xml::kRoot) : pugi::xml_node{};
  if (!root) {
    failure = fmt::format("获取 {} 失败 error = {}  msg = {}", platform::RedactAddress(address),
                          request.statusCode(),
                          parsed ? "manifest has no root element" : parsed.description());
  }
  return root;
}

// A manifest as fetched: its root, or the error line of why it is not taken.
struct FetchedManifest {
  // Only a handle into the document the caller passed in, which must outlive it. An empty root
  // means the manifest was not taken.
  pugi::xml_node root;
  std::string failure;
  std::optional<manifest::SignedStatement> statement;  // when keys are configured
};

std::string SignatureFailure(const std::string& address, const char* reason,
                             const std::string& detail = {}) {
  return fmt::format("获取 {} 失败 {}{}", platform::RedactAddress(address), reason,
                     detail.empty() ? "" : " (" + detail + ")");
}

// The signature file received beside a manifest; none when it did not come.
std::optional<std::string_view> ReceivedSignature(const WebRequest& signature) {
  if (!signature.isSuccess()) {
    return std::nullopt;
  }
  // The view borrows the request's buffer and must not outlive the request.
  const auto& bytes = signature.bytes();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Checks a parsed manifest against the signature fetched beside it; on failure empties the
// root and gives the error line with the reason.
void CheckSignature(FetchedManifest& fetched, const WebRequest& manifestRequest,
                    const WebRequest& signature, const manifest::TrustedKeys& keys,
                    const std::string& address) {
  const auto digest = manifest::ParseSha256(manifestRequest.sha256());
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const manifest::SignatureCheck check = manifest::VerifySignature(
      digest.value_or(manifest::Sha256Bytes{}), ReceivedSignature(signature), keys, now);
  // A missing or unreadable ver counts as 0 and is compared with the signed one like any other.
  const std::int32_t rootVer =
      manifest::ParseInt32(fetched.root.attribute(manifest::attr::kVer).value()).value_or(0);
  std::string failure;
  // The reasons are told apart so that the log line can carry what helps: the address and
  // transport error for a missing signature, the expiry time for an expired one. The ver is
  // compared last, since it needs a statement whose signature has passed.
  if (check.result == manifest::SignatureResult::Missing) {
    failure = SignatureFailure(address, manifest::ToString(check.result),
                               platform::RedactAddress(signature.url()) + ": " + signature.error());
  } else if (check.result == manifest::SignatureResult::Expired) {
    failure = SignatureFailure(address, manifest::ToString(check.result),
                               "expired " + manifest::FormatSignedTime(*check.statement->expires));
  } else if (check.result != manifest::SignatureResult::Ok) {
    failure = SignatureFailure(address, manifest::ToString(check.result));
  } else if (check.statement->ver != rootVer) {
    // The signer vouches for the ver it read; a manifest saying otherwise was not signed so.
    failure = SignatureFailure(
        address, manifest::ToString(manifest::SignatureResult::Invalid),
        fmt::format("signed ver {}, manifest ver {}", check.statement->ver, rootVer));
  }
  if (failure.empty()) {
    // Set only when every test above has passed, so the caller can take its presence as a passed
    // check.
    fetched.statement = check.statement;
    return;
  }
  fetched.failure = std::move(failure);
  // The empty root is what makes LoadVersionRemote go on to its next server.
  fetched.root = {};
}

// One manifest request and, with trusted keys, its signature beside it, both in flight at
// once; the manifest's SHA-256 is taken as it arrives.
platform::Task<FetchedManifest> FetchManifest(std::string address, bool keepAlive,
                                              const manifest::TrustedKeys& keys,
                                              pugi::xml_document& doc) {
  // An empty key set turns the check off: no digest is taken and no signature is requested. The
  // address is held by value because the coroutine outlives the call expression; keys and doc are
  // references and must stay alive until the task ends.
  const bool checked = !keys.empty();
  auto request = SendGet(address, keepAlive, checked);
  const auto signature = checked ? SendGet(SignatureAddress(address), keepAlive) : nullptr;
  co_await platform::WaitFor(request);
  if (signature) {
    co_await platform::WaitFor(signature);
  }
  FetchedManifest fetched;
  fetched.root = ManifestRoot(*request, doc, fetched.failure, address);
  // When keys are in use the signature request exists, so it can be dereferenced here. A manifest
  // that failed to load keeps its own error line and is not checked further.
  if (fetched.root && checked) {
    CheckSignature(fetched, *request, *signature, keys, address);
  }
  co_return fetched;
}

std::filesystem::path PersistentFile(const std::string& name) {
  return Runtime::Current().config().persistentDataPath / name;
}

// A crash during an earlier update leaves the partial files of the writes it cut short; they
// were never renamed into place, so they go once the plan knows what is wanted, except the
// downloads that can be continued.
void ClearInterruptedWrites() {
  // The first callback tells whether a name belongs to the catalogue, the second whether its
  // partial file can still be continued. Both look in the item list, so it must be filled before
  // this runs.
  const std::size_t removed = update::RemoveInterruptedWrites(
      Runtime::Current().config().persistentDataPath,
      [](std::string_view name) { return HotResManager::items_().Find(name) != nullptr; },
      [](std::string_view name, const std::filesystem::path& partial) {
        const HotResManager::Item* item = HotResManager::items_().Find(name);
        return item != nullptr && update::KeepsPartialDownload(*item, partial);
      });
  if (removed > 0) {
    core::Log(fmt::format("removed {} unfinished files of an interrupted update", removed));
  }
}

// The unpack-done mark counts only for a copy as new as the server's entry: after a package
// upgrade the built-in archive is newer than the copy unpacked from the old package.
bool UnpackedCopyIsCurrent(const HotResManager::Item& item,
                           const std::unordered_map<std::string, std::int32_t>& versions,
                           const std::unordered_map<std::string, std::int32_t>& marks) {
  // Both the mark and the version are needed. With the entry at ver 7, a marked copy at 5 is not
  // current, nor is a copy at 7 whose mark is absent or 0.
  const auto mark = marks.find(item.name);
  const auto ver = versions.find(item.name);
  return mark != marks.end() && mark->second != 0 && ver != versions.end() &&
         ver->second >= item.ver;
}

}  // namespace

// Tries the servers in turn until one manifest is accepted, then reads it and awaits the local
// steps, each of which awaits the next. The loop has no give-up: after three failures it shows the
// message box, waits a second and starts again with the first server.
platform::Task<> VersionCheck::LoadVersionRemote(std::optional<std::string> /*versionFilePath*/) {
  manifest::TrustedKeys keys;
  try {
    keys = ParseTrustedKeySetting(TrustedKeySetting());
  } catch (const manifest::TrustedKeyError& error) {
    // No manifest is taken unchecked because the keys are broken.
    tips_.Tips(kServerManifestFailed);
    core::LogError(error.what());
    // Ends the check here: nothing is read and no download is started.
    co_return;
  }
  // Read once before the loop, so each try is measured against the same earlier manifest. Without
  // keys there is no statement to compare and nothing is read.
  const std::optional<manifest::AcceptedManifest> accepted =
      keys.empty() ? std::nullopt : ReadAcceptedManifest(Runtime::Current().settings());
  int index = 0;
  // Both documents live outside the loop because the accepted root points into one of them and is
  // read after the loop.
  pugi::xml_document doc;
  pugi::xml_document redirected;
  FetchedManifest fetched;
  while (!fetched.root) {
    // The index was already raised for the try that failed, so 3 means that servers 0, 1 and 2
    // have all been tried.
    if (index >= 3) {
      tips_.ShowMsgBox("网络环境不佳，更新资源失败，请检查网络！", 1);
      co_await platform::Seconds(1);
      index = 0;
    }
    const std::string address = ServerAddress(index);
    // Raised before the result is known: a failure moves on to the next server, and the tip below
    // shows a number counted from 1.
    ++index;
    core::Log("获取 " + platform::RedactAddress(address));
    fetched = co_await FetchManifest(address, false, keys, doc);
    const char* failureText = kServerManifestFailed;
    std::string used = address;
    if (fetched.root) {
      // Copied to a string because the fetch below replaces the root it came from. A manifest that
      // names another address is only a signpost; the one found there takes its place, and a
      // further address inside that one is not followed.
      const std::string versionUrl = fetched.root.attribute(manifest::attr::kVersionUrl).value();
      if (!versionUrl.empty()) {
        // The changing tick value makes a new address for each try, so a cache keyed by address
        // does not answer with an old manifest.
        used = versionUrl + "?t=" + std::to_string(platform::LocalTicksNow());
        core::Log("获取转换地址 " + platform::RedactAddress(used));
        fetched = co_await FetchManifest(used, true, keys, redirected);
        failureText = kRedirectFailed;
      }
    }
    // Tested after the redirect, so it judges the manifest that will be used and not the one that
    // pointed to it.
    if (fetched.root && fetched.statement &&
        manifest::CheckFreshness(accepted, *fetched.statement) ==
            manifest::FreshnessResult::Older) {
      fetched.failure = SignatureFailure(
          used, manifest::ToString(manifest::FreshnessResult::Older),
          fmt::format("ver {} signed {}; installed ver {} signed {}", fetched.statement->ver,
                      manifest::FormatSignedTime(fetched.statement->signedAt), accepted->ver,
                      manifest::FormatSignedTime(accepted->signedAt)));
      // Treated like a failed download: the line is logged and the next server is tried.
      fetched.root = {};
    }
    if (!fetched.root) {
      tips_.Tips(failureText + std::to_string(index));
      core::LogError(fetched.failure);
    }
  }
  // Stored after the loop, when a manifest has been accepted for good; a refused one leaves the
  // stored values alone. Later starts compare against what is written here.
  if (fetched.statement) {
    StoreAcceptedManifest(Runtime::Current().settings(),
                          {fetched.statement->ver, fetched.statement->signedAt});
    state_.signedManifest = true;
  }
  // The server's entries come before the local manifests because BuildPlan measures the local
  // versions against them.
  ReadServerRoot(fetched.root);
  tips_.Tips("加载服务器版本信息文件完毕，开始加载本地版本信息文件");
  co_await LoadABCodeUnderStreamingAssets(GameGlobal::needMix() ? GameGlobal::abFilePath
                                                                : "abcode.txt");
}

void VersionCheck::ReadServerRoot(const pugi::xml_node& root) {
  for (const char* name : {manifest::attr::kUrl, manifest::attr::kUrl2, manifest::attr::kUrl3}) {
    // An absent attribute is skipped and the order is kept: with only the first and third present
    // the list gains two addresses.
    if (const pugi::xml_attribute url = root.attribute(name)) {
      HotResManager::url_().emplace_back(url.value());
    }
  }
  HotResManager::nDownloadShowRate() =
      manifest::ReadDisplayFactor(root.attribute(manifest::attr::kDownShowSize).value());
  // A missing or unreadable value gives 0, for which LoadVersionUnderStreamingAssets later puts in
  // the sum of its own plan.
  core::Shared().nGameNeedSpace =
      manifest::ParseInt64(root.attribute(manifest::attr::kNeedSpace).value()).value_or(0);
  core::Shared().nGameNeedRam =
      manifest::ParseInt64(root.attribute(manifest::attr::kNeedRam).value()).value_or(0);
  const std::int32_t ver =
      manifest::ParseInt32(root.attribute(manifest::attr::kVer).value()).value_or(0);
  core::Log("远程version版本=" + std::to_string(ver));
  // The age in days goes to the reading of the entries; without a readable first start it is 0.
  const std::int64_t days = manifest::FirstStartAgeDays(
      Runtime::Current().settings().GetString("FirstGameTime"), platform::FileTimeNow());
  ReadServerEntries(root, days);
}

// Loads the built-in bundle-name table, then goes on to the built-in manifest. A failure is only
// logged: the chain continues without the table.
platform::Task<> VersionCheck::LoadABCodeUnderStreamingAssets(std::string name) {
  auto request = Runtime::Current().web().RequestBuiltinFile(name);
  co_await platform::WaitFor(request);
  if (request->isSuccess()) {
    const auto text = core::DecodeWWWFile(request.get(), GameGlobal::abFileKey(), true);
    ReadBundleNameTable(std::string(text->begin(), text->end()));
  } else {
    core::LogError("获取 " + request->url() + " 失败 error = " + request->error());
  }
  // This coroutine stays suspended until the rest of the chain is done, so the response would
  // otherwise be held in memory all that time.
  request.reset();
  co_await LoadVersionUnderStreamingAssets(GameGlobal::versionFileName);
}

void VersionCheck::ReadBundleNameTable(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // getline cuts at the line feed only; with CRLF line ends the carriage return would become
    // part of the stored name.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const auto comma = line.find(',');
    // A line needs exactly one comma. "a,b" maps a to b, while "a" and "a,b,c" are passed over
    // without a log line.
    if (comma == std::string::npos || line.find(',', comma + 1) != std::string::npos) {
      continue;
    }
    std::string stored = line.substr(comma + 1);
    // A refused name costs only its own line; the following ones are still read.
    if (const auto reason = manifest::UnsafeNameReason(stored)) {
      core::LogError("bundle-name table entry refused (" + *reason + "): \"" + line + "\"");
      continue;
    }
    // When a key comes twice, the later line replaces the earlier one.
    HotResManager::abcodes_()[line.substr(0, comma)] = std::move(stored);
  }
}

// Reads the two local manifests, plans where each file comes from, runs the checks, unpacks what
// is needed now and queues the downloads. The order matters: the plan needs both manifests, the
// checks need the plan's sizes, and the queue takes the items the plan left without a path.
platform::Task<> VersionCheck::LoadVersionUnderStreamingAssets(std::string name) {
  auto request = Runtime::Current().web().RequestBuiltinFile(
      HotResManager::DecodeStreamingAssetsFileName(name));
  co_await platform::WaitFor(request);
  // Stays empty when the built-in manifest cannot be read; the test for a too old package is then
  // skipped and the update goes on.
  std::optional<std::int32_t> installedVersion;
  pugi::xml_document builtin;
  if (request->isSuccess()) {
    tips_.Tips("本地版本信息文件加载成功，开始比较版本信息");
    const auto text = core::DecodeWWWFile(request.get(), GameGlobal::abFileKey(), true);
    const pugi::xml_parse_result parsed = builtin.load_buffer(text->data(), text->size());
    if (parsed && builtin.child(manifest::xml::kRoot)) {
      installedVersion = ReadBuiltinEntries(builtin.child(manifest::xml::kRoot));
    } else {
      tips_.Tips("加载本地版本信息文件失败");
      core::LogError("获取 " + request->url() + " 失败 error = " +
                     (parsed ? "manifest has no root element" : parsed.description()));
    }
  } else {
    tips_.Tips("加载本地版本信息文件失败");
    core::LogError("获取 " + request->url() + " 失败 error = " + request->error());
  }
  request.reset();
  // With 3 installed and 4 on the server the update ends here, before anything is planned or
  // downloaded. Equal versions go on.
  if (installedVersion && *installedVersion < m_curRemoteMainVer) {
    co_await PackageTooOld();
    co_return;
  }
  LoadVersionUnderPersistantDataPath(GameGlobal::versionFileName);
  co_await platform::Seconds(0.5);
  UnzipPlan plan = BuildPlan();
  // Runs after the plan and before the first unpacking or download, so it cannot meet partial
  // files of this run.
  ClearInterruptedWrites();
  if (state_.files_totalSize > 0) {
    co_await parts_.checks.CheckNetStatus(state_.files_totalSize);
  }
  // A figure from the server manifest wins. Otherwise the need is the sum of the parts: 30 to
  // unpack now, 50 to download and 20 to unpack later give 100.
  if (core::Shared().nGameNeedSpace <= 0) {
    core::Shared().nGameNeedSpace =
        plan.nZipTotalSize + state_.files_totalSize + plan.nLateZipTotalSize;
  }
  co_await parts_.checks.CheckDiskSpace(core::Shared().nGameNeedSpace);
  co_await parts_.unzip.UnZipFiles(plan);
  // The unpacking above still takes the whole plan, so the deferred list is moved out only after
  // it.
  parts_.unzip.SortLateUnZipList(std::move(plan.deferred));
  // Progress of the downloads starts from zero, against the totals that BuildPlan has set.
  state_.files_updated = 0;
  state_.files_updatedSize = 0;
  if (state_.files_totalSize > 0) {
    tips_.TipsRatio(static_cast<std::int32_t>(RatioType::DownloadFile), 0, state_.files_totalSize);
  }
  co_await platform::Seconds(0.5);
  // Archives first, each in catalogue order: the decode pool then unpacks them while the plain
  // files are still coming, instead of after the last of them.
  for (const bool archives : {true, false}) {
    for (const auto& item : HotResManager::items_().inOrder()) {
      // Items of packs not in use are left out here even though they have no path;
      // StartDownloadPack queues them when a script asks for the pack.
      if (item->path == HotResManager::ePath::ePath_None && HotResManager::IsUsePack(item->pack) &&
          (item->zipType != 0) == archives) {
        parts_.queue.AddDownloadQueue(item->name);
      }
    }
  }
  // Called with an empty queue too, so a start with nothing to download moves on the same way.
  checkLoading_();
}

// The only way on is the box's button: it opens the package address and quits.
platform::Task<> VersionCheck::PackageTooOld() {
  // The box is asked for again each second until its selection reads 1.
  while (true) {
    tips_.ShowMsgBox("您当前的游戏版本过低，请前往下载最新版本！", 2);
    co_await platform::Seconds(1);
    if (tips_.GetMsgBoxSel() == 1) {
      device_.OpenUrl(m_remotePackUrl);
      owner_.engine().Quit();
      co_return;
    }
  }
}

// Picks one source for each item in use: the built-in copy if new enough, else the persistent one,
// else a download. For an entry at ver 5, a built-in 5 wins over a persistent 6, and a persistent
// 5 is taken when the built-in one is 4.
UnzipPlan VersionCheck::BuildPlan() {
  using ePath = HotResManager::ePath;
  UnzipPlan plan;
  // Reset first, since the loop only adds.
  state_.files_total = 0;
  state_.files_totalSize = 0;
  const bool emulator = device_.IsEmulator();
  for (const auto& entry : HotResManager::items_().inOrder()) {
    HotResManager::Item& item = *entry;
    // An unused pack keeps its items without a path and adds nothing to the totals.
    if (!HotResManager::IsUsePack(item.pack)) {
      continue;
    }
    if (BuiltinIsCurrent(item)) {
      PlanBuiltinCopy(item, emulator, plan);
    } else if (const auto persistent = state_.items_persistantdatapath_.find(item.name);
               persistent != state_.items_persistantdatapath_.end() &&
               persistent->second >= item.ver) {
      item.path = ePath::ePath_PersistantDataPath;
    }
    // Only items with no local source count as downloads. A built-in archive already has its path
    // by now, even if it is yet to be unpacked.
    if (item.path == ePath::ePath_None) {
      ++state_.files_total;
      state_.files_totalSize += item.size;
    }
  }
  return plan;
}

// Only pack 0 can come from the package; an item of another pack is not looked up, even if the
// built-in manifest lists its name.
bool VersionCheck::BuiltinIsCurrent(const HotResManager::Item& item) const {
  if (item.pack != 0) {
    return false;
  }
  const auto builtin = state_.items_streamingassets_.find(item.name);
  return builtin != state_.items_streamingassets_.end() && builtin->second >= item.ver;
}

// Plans an item whose built-in copy is new enough. Plain files are used where they are; archives
// need an unpacked copy in the persistent folder, which is reused, made now or made later.
void VersionCheck::PlanBuiltinCopy(HotResManager::Item& item, bool emulator, UnzipPlan& plan) {
  using ePath = HotResManager::ePath;
  if (item.zipType == 0) {
    item.path = ePath::ePath_StreamingAssets;
    return;
  }
  if (UnpackedCopyIsCurrent(item, state_.items_persistantdatapath_,
                            state_.items_persistantdatapath_ziptype)) {
    item.path = ePath::ePath_PersistantDataPath;
    return;
  }
  std::error_code ec;
  // The outdated copy goes before a new one is unpacked. The error code form does not throw, and a
  // file that is not there is no error.
  std::filesystem::remove(PersistentFile(item.name), ec);
  // On a device type 1 is unpacked now and the other types wait; an emulator unpacks them all now.
  // Type 2 therefore goes to the deferred list on a device and to unpackNow on an emulator.
  if (item.zipType == 1 || emulator) {
    plan.unpackNow.emplace_back(item.name, item.size);
    plan.nZipTotalSize += item.size;
    // Set by an archive that is unpacked now only because of the emulator, and kept once set.
    plan.emulatorNotice = plan.emulatorNotice || item.zipType != 1;
  } else {
    plan.deferred.push_back({item.name, item.zipType});
    plan.nLateZipTotalSize += item.size;
    // The path below already names the persistent folder, so this status is what shows that the
    // unpacking is still to come.
    item.zipStatus = HotResManager::eZipStatus::eZipStatus_Wait;
  }
  // Set ahead of the unpacking, so that neither BuildPlan nor the queueing takes the item for a
  // download.
  item.path = ePath::ePath_PersistantDataPath;
}

}  // namespace qorvale::update
