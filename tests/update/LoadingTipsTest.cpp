/*
 * Checks that LoadingTips passes texts, bar rates and message boxes to the view its callback
 * returns at the moment of the call, and that it copes with having none. The recording view turns
 * calls into short strings, so the tests compare whole sequences and also notice a call that
 * should not have come. The switch that hides download tips lives in the shared values, not in the
 * tips object.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/SharedValues.h"
#include "support/ShellFixture.h"
#include "update/LoadingView.h"

namespace qorvale {
namespace {

using ::testing::ElementsAre;
using update::LoadingTips;
using update::RatioType;

// Records what the hot update shows on it.
class RecordingView final : public update::LoadingView {
 public:
  void SetTipsText(const std::string& msg) override { calls.push_back("tips " + msg); }
  void SetBarRate(double fRate) override { calls.push_back("rate " + std::to_string(fRate)); }
  void SetBarText(const std::string& msg) override { calls.push_back("bar " + msg); }
  void ShowMsgBox(const std::string& msg, std::int32_t nType) override {
    calls.push_back("box " + msg + " " + std::to_string(nType));
  }
  void HideMsgBox() override { calls.push_back("hide"); }
  // Differs from the 0 given without a view, so a test can tell whether the view was asked.
  std::int32_t GetMsgBoxSel() const override { return 1; }
  bool IsShown() const override { return shown; }

  std::vector<std::string> calls;
  bool shown = true;
};

class LoadingTipsTest : public testing::ShellFixture {
 protected:
  RecordingView first;
  RecordingView second;
  update::LoadingView* current = &first;
  // The callback reads the pointer on each call, so assigning current is enough to switch views.
  LoadingTips tips{[this] { return current; }};
};

TEST_F(LoadingTipsTest, EachCallReachesTheViewUpAtThatTime) {
  tips.Tips("one");
  tips.ShowMsgBox("box", 2);
  // Calls made without a view are dropped, not kept for the next one: the second view must see
  // nothing of them.
  current = nullptr;
  tips.Tips("lost");
  tips.TipsRatio(static_cast<std::int32_t>(RatioType::ZipFile), 1, 2);
  tips.SetBarText("lost");
  tips.HideMsgBox();
  EXPECT_EQ(tips.GetMsgBoxSel(), 0) << "no view, no selection";
  EXPECT_FALSE(tips.Shown());
  current = &second;
  second.shown = false;
  EXPECT_EQ(tips.GetMsgBoxSel(), 1);
  EXPECT_FALSE(tips.Shown());
  tips.SetBarText("two");
  tips.HideMsgBox();
  EXPECT_THAT(first.calls, ElementsAre("tips one", "box box 2"));
  EXPECT_THAT(second.calls, ElementsAre("bar two", "hide"));
}

TEST_F(LoadingTipsTest, RatiosMoveTheBarAndWriteTheirTip) {
  struct Case {
    std::int32_t type;
    std::int64_t cur;
    std::int64_t max;
    bool hideDownloadTips;
    std::vector<std::string> calls;
  };
  // The rate comes before the tip: 1024 of 2048 first gives 0.5, then the text with 50.0%. Type 7
  // has no text and moves only the bar.
  const std::vector<Case> cases = {
      {static_cast<std::int32_t>(RatioType::ZipFile),
       1,
       4,
       false,
       {"rate 0.250000", "tips 正在解压资源，不消耗流量[00FF00](25.00%)"}},
      {static_cast<std::int32_t>(RatioType::DownloadFile),
       1024,
       2048,
       false,
       {"rate 0.500000", "tips 正在更新资源：50.0%  (1.00K/2.00K)"}},
      // Nothing to fetch counts as done.
      {static_cast<std::int32_t>(RatioType::DownloadFile),
       0,
       0,
       false,
       {"rate 1.000000", "tips 正在更新资源：100.0%  (0.00K/0.00K)"}},
      // Scripts may hide the download tips; the bar still moves.
      {static_cast<std::int32_t>(RatioType::DownloadFile), 1, 2, true, {"rate 0.500000"}},
      {7, 1, 2, false, {"rate 0.500000"}},
  };
  for (const Case& c : cases) {
    // The view keeps adding to its list, so each case starts from an empty one.
    first.calls.clear();
    core::Shared().m_bHideDownloadTips = c.hideDownloadTips;
    tips.TipsRatio(c.type, c.cur, c.max);
    EXPECT_EQ(first.calls, c.calls) << c.type << " " << c.cur << "/" << c.max;
  }
}

}  // namespace
}  // namespace qorvale
