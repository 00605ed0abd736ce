#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "log/LogTrace.h"
#include "platform/engine/Gui.h"
#include "platform/engine/Math.h"

namespace qorvale {

// Draws the most recent lines as a coloured console over the game screen, one line per row.
// Main thread only.
class LogScreenTrace : public LogTrace {
 public:
  static constexpr std::array<char, 1> SPLIT{'\n'};

  LogTraceType Type() const override { return LogTraceType::Screen; }
  bool Init() override;
  void AddLog(const LogTraceNode& node) override;
  void Update() override;
  void OnGUI() override;

 private:
  void Enqueue(std::uint8_t type, std::string_view text,
               const std::optional<std::string>& stackTrace);
  std::optional<platform::GuiStyle> StyleOf(std::uint8_t type) const;

  std::array<std::optional<platform::GuiStyle>, 5> m_StyleList;
  std::vector<platform::Rect> m_RectList;
  std::uint8_t m_nRectCount = 0;
  std::deque<LogTraceNode> m_ShowList;
};

}  // namespace qorvale
