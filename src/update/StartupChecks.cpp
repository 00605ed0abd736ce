// The start-up checks before downloading (mobile network, free storage) and the
// once-per-installation step reports.
#include "update/StartupChecks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/BuildSettings.h"
#include "core/GameGlobal.h"
#include "core/LogGate.h"
#include "core/SharedValues.h"
#include "core/ShellSettings.h"
#include "platform/android/JavaObject.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/WebClient.h"
#include "resources/HotResManager.h"
#include "update/ManifestText.h"

namespace qorvale::update {

namespace {

bool IsWifi(const std::string& networkType) {
  return std::equal(networkType.begin(), networkType.end(), std::string_view("wifi").begin(),
                    std::string_view("wifi").end(), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == b;
                    });
}

std::string Substitute(std::string text, const std::string& value) {
  const auto at = text.find("{0}");
  return at == std::string::npos ? text : text.replace(at, 3, value);
}

}  // namespace

// A network type the bridge cannot give counts as not wifi: the user is asked.
bool StartupChecks::OnWifi() {
  std::string networkType;
  try {
    networkType = device_.NetworkType();
  } catch (const platform::android::JavaException& error) {
    core::LogWarning(std::string("network type unknown: ") + error.what());
    return false;
  }
  return IsWifi(networkType);
}

// Free storage the bridge cannot give is not checked: a guess would hold the start for ever.
bool StartupChecks::EnoughStorage(std::int64_t nNeedSpace) {
  try {
    return device_.AvailableStorage() >= nNeedSpace;
  } catch (const platform::android::JavaException& error) {
    core::LogWarning(std::string("free storage unknown, not checked: ") + error.what());
    return true;
  }
}

platform::Task<> StartupChecks::CheckNetStatus(std::int64_t nDownSize) {
  if (nDownSize <= 0 || OnWifi()) {
    co_return;
  }
  const std::int64_t shown = manifest::ShownBytes(nDownSize, HotResManager::nDownloadShowRate());
  const std::string message = Substitute(
      "当前未使用Wifi，需更新资源才能进游戏，是否使用手机流量下载资源？<color=#00FF00>(约{0})</"
      "color>",
      LoadingTips::GetFileSizeFormat(shown));
  while (true) {
    tips_.ShowMsgBox(message, 2);
    co_await platform::Seconds(3);
    if (tips_.GetMsgBoxSel() == 1 || OnWifi()) {
      tips_.HideMsgBox();
      co_return;
    }
  }
}

platform::Task<> StartupChecks::CheckDiskSpace(std::int64_t nNeedSpace) {
  if (nNeedSpace <= 0 || EnoughStorage(nNeedSpace)) {
    co_return;
  }
  const std::string message = Substitute(
      "<color=#E71F19>剩余存储空间不足{0}！</color>\n请清理存储空间后，再进入游戏。\n"
      "<color=#8CFF68>提示：删除垃圾文件等可清理存储空间。</color>",
      LoadingTips::GetFileSizeFormat(nNeedSpace));
  while (true) {
    tips_.ShowMsgBox(message, 1);
    co_await platform::Seconds(3);
    if (EnoughStorage(nNeedSpace)) {
      tips_.HideMsgBox();
      co_return;
    }
  }
}

void StartupChecks::ReportStep(std::int32_t step, const std::string& desc) {
  // A build without a report server (or with reports switched off) sends nothing and
  // keeps the step, so that a later build with one still reports it.
  if (core::Shared().isEditor || !core::Settings().stepReport || GameGlobal::url_report().empty()) {
    return;
  }
  auto& settings = Runtime::Current().settings();
  if (settings.GetInt("Step") >= step) {
    return;
  }
  settings.SetInt("Step", step);
  owner_.StartTask(ReportStepImp(step, desc));
}

platform::Task<> StartupChecks::ReportStepImp(std::int32_t step, std::string desc) {
  const std::string url =
      fmt::format("{}/collector/StepRecord?uuid={}&step={}&desc={}&channelID={}",
                  GameGlobal::url_report(), platform::EscapeQueryValue(device_.InstallationId()),
                  step, platform::EscapeQueryValue(desc), core::ChannelID());
  auto request = std::make_shared<platform::WebRequest>(platform::WebMethod::Get, url);
  Runtime::Current().web().Send(request);
  co_await platform::WaitFor(request);
}

}  // namespace qorvale::update
