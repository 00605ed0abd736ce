#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Math.h"

namespace qorvale::platform {

struct GuiStyle {
  Color textColor{1, 1, 1, 1};
  int fontSize = 12;
  bool hasBackground = false;
};

struct GuiLabel {
  Rect rect;
  std::string text;
  std::optional<GuiStyle> style;  // none: the default style
};

// Immediate-mode GUI of the headless engine: labels drawn during the GUI pass are kept
// until the next pass, for whatever presents them (tests, a terminal view).
class Gui {
 public:
  void Label(const Rect& rect, std::string text, const std::optional<GuiStyle>& style = {}) {
    drawing_.push_back({rect, std::move(text), style});
  }

  void BeginPass() { drawing_.clear(); }
  void EndPass() { lastPass_.swap(drawing_); }
  const std::vector<GuiLabel>& lastPass() const { return lastPass_; }

 private:
  std::vector<GuiLabel> drawing_;
  std::vector<GuiLabel> lastPass_;
};

}  // namespace qorvale::platform
