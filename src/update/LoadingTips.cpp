/*
 * Turns update progress and messages into calls on the loading view. The view is fetched through
 * view_ at the moment of use and not kept, so one that closes between two calls is noticed and the
 * call does nothing. Progress enters through TipsRatio, which moves the bar first and then passes
 * its text to Tips.
 */
#include <fmt/format.h>

#include "core/SharedValues.h"
#include "resources/HotResManager.h"
#include "update/LoadingView.h"
#include "update/ManifestText.h"

namespace qorvale::update {

void LoadingTips::Tips(const std::string& txt) const {
  if (LoadingView* view = view_()) {
    view->SetTipsText(txt);
  }
}

void LoadingTips::TipsRatio(std::int32_t nType, std::int64_t nCurValue,
                            std::int64_t nMaxValue) const {
  // A total of zero or less counts as finished, which also avoids dividing by zero; 512 of 2048
  // gives 0.25.
  const double rate =
      nMaxValue <= 0 ? 1.0 : static_cast<double>(nCurValue) / static_cast<double>(nMaxValue);
  if (LoadingView* view = view_()) {
    view->SetBarRate(rate);
  }
  std::string tip;
  if (nType == static_cast<std::int32_t>(RatioType::ZipFile)) {
    tip = fmt::format("正在解压资源，不消耗流量[00FF00]({:.2f}%)", rate * 100);
  } else if (nType == static_cast<std::int32_t>(RatioType::DownloadFile)) {
    // The bar has already moved by now, so hiding the tips suppresses only the text.
    if (core::Shared().m_bHideDownloadTips) {
      return;
    }
    const double shown = HotResManager::nDownloadShowRate();
    tip = fmt::format("正在更新资源：{:.1f}%  ({}/{})", rate * 100,
                      GetFileSizeFormat(manifest::ShownBytes(nCurValue, shown)),
                      GetFileSizeFormat(manifest::ShownBytes(nMaxValue, shown)));
  } else {
    return;
  }
  Tips(tip);
}

void LoadingTips::SetBarText(const std::string& msg) const {
  if (LoadingView* view = view_()) {
    view->SetBarText(msg);
  }
}

void LoadingTips::ShowMsgBox(const std::string& msg, std::int32_t nType) const {
  if (LoadingView* view = view_()) {
    view->ShowMsgBox(msg, nType);
  }
}

void LoadingTips::HideMsgBox() const {
  if (LoadingView* view = view_()) {
    view->HideMsgBox();
  }
}

// Without a view the answer is 0, the same as a view that reports 0.
std::int32_t LoadingTips::GetMsgBoxSel() const {
  const LoadingView* view = view_();
  return view != nullptr ? view->GetMsgBoxSel() : 0;
}

bool LoadingTips::Shown() const {
  const LoadingView* view = view_();
  return view != nullptr && view->IsShown();
}

// The limit itself still prints in K: 1048576 gives "1024.00K", 1572864 gives "1.50M".
std::string LoadingTips::GetFileSizeFormat(std::int64_t nSize) {
  if (nSize <= 1048576) {
    return fmt::format("{:.2f}K", static_cast<float>(nSize) / 1024.0F);
  }
  return fmt::format("{:.2f}M", static_cast<float>(nSize) / 1048576.0F);
}

}  // namespace qorvale::update
