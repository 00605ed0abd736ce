#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qorvale::update {

// The loading screen as the hot update sees it: a tips line, a progress bar with its
// caption and a one-button message box.
class LoadingView {
 public:
  virtual void SetTipsText(const std::string& msg) = 0;
  virtual void SetBarRate(double fRate) = 0;
  virtual void SetBarText(const std::string& msg) = 0;
  virtual void ShowMsgBox(const std::string& msg, std::int32_t nType) = 0;
  virtual void HideMsgBox() = 0;
  virtual std::int32_t GetMsgBoxSel() const = 0;
  // False while the screen is hidden: progress is then not shown and unpacking is awaited.
  virtual bool IsShown() const = 0;

 protected:
  ~LoadingView() = default;
};

enum class RatioType : std::int32_t { DownloadFile = 0, ZipFile = 1 };

// The progress texts of the hot update, written to whichever loading view is up; with
// none (it may be gone before the update ends) they are dropped.
class LoadingTips {
 public:
  explicit LoadingTips(std::function<LoadingView*()> view) : view_(std::move(view)) {}

  void Tips(const std::string& txt) const;
  void TipsRatio(std::int32_t nType, std::int64_t nCurValue, std::int64_t nMaxValue) const;
  void SetBarText(const std::string& msg) const;
  void ShowMsgBox(const std::string& msg, std::int32_t nType) const;
  void HideMsgBox() const;
  std::int32_t GetMsgBoxSel() const;
  bool Shown() const;

  static std::string GetFileSizeFormat(std::int64_t nSize);

 private:
  std::function<LoadingView*()> view_;
};

}  // namespace qorvale::update
