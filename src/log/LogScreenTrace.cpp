/*
 * Splits log text into single-line nodes, queues them and draws the front of the queue into a
 * column of fixed rows. Init derives the styles and row rectangles from the screen size; until it
 * has run there are no rows and nothing is drawn. AddLog appends, Update trims the front by a few
 * lines per call, and OnGUI pairs queue entry k with row k, so a burst scrolls by instead of
 * jumping to its end.
 */
#include "log/LogScreenTrace.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/Runtime.h"

namespace qorvale {
namespace {

constexpr float kRowHeight = 14;
constexpr float kUsedHeight = 0.8333333f;
constexpr float kMarginX = 20;
constexpr std::size_t kMaxDropsPerFrame = 7;
// The row count is held in 8 bits; a taller screen shows the first 255 rows.
constexpr float kMaxRows = 255;

platform::GuiStyle TextStyle(platform::Color color) {
  return platform::GuiStyle{color, static_cast<int>(kRowHeight), false};
}

// Calls `piece` for every part of `text` between line feeds, empty parts included.
template <class F>
void ForEachLine(std::string_view text, F&& piece) {
  // Text without a line feed gives one piece, and so does empty text; two line feeds in a row give
  // an empty piece between them.
  for (;;) {
    const std::size_t end = text.find(LogScreenTrace::SPLIT[0]);
    piece(text.substr(0, end));
    if (end == std::string_view::npos) {
      return;
    }
    text.remove_prefix(end + 1);
  }
}

}  // namespace

bool LogScreenTrace::Init() {
  m_StyleList[3] = TextStyle({0, 1, 0, 1});
  m_StyleList[2] = TextStyle({1, 1, 0, 1});
  m_StyleList[0] = TextStyle({1, 0, 0, 1});
  m_StyleList[4] = TextStyle({1, 0, 0, 1});

  const platform::Screen& screen = Runtime::Current().engine().screen();
  const auto height = static_cast<float>(screen.height());
  const float usable = height * kUsedHeight;
  // On a 1080-pixel screen 900 pixels are usable, which is 64.3 rows and so 64, starting 90 pixels
  // down. The clamp keeps the cast to 8 bits in range.
  const float rows = std::clamp(std::trunc(usable / kRowHeight), 0.0f, kMaxRows);
  m_nRectCount = static_cast<std::uint8_t>(rows);
  const float top = (height - usable) * 0.5f;
  const float width = static_cast<float>(screen.width()) - 2 * kMarginX;
  m_RectList.clear();
  for (int i = 0; i < m_nRectCount; ++i) {
    m_RectList.push_back({kMarginX, top + kRowHeight * static_cast<float>(i), width, kRowHeight});
  }
  return true;
}

void LogScreenTrace::AddLog(const LogTraceNode& node) {
  ForEachLine(node.msg, [&](std::string_view line) { Enqueue(node.type, line, node.stackTrace); });
  constexpr std::uint8_t kException = 4;
  // Exceptions also show their stack trace, one row per line, unless the message starts with the
  // Lua prefix.
  if (node.stackTrace && node.type == kException && !node.msg.starts_with("LuaException")) {
    ForEachLine(*node.stackTrace,
                [&](std::string_view line) { Enqueue(kException, line, std::nullopt); });
  }
}

void LogScreenTrace::Update() {
  // With 40 rows and 60 queued lines the excess of 20 goes in three calls: 7, 7 and 6.
  for (std::size_t dropped = 0; m_ShowList.size() > m_nRectCount && dropped < kMaxDropsPerFrame;
       ++dropped) {
    m_ShowList.pop_front();
  }
}

void LogScreenTrace::OnGUI() {
  platform::Gui& gui = Runtime::Current().engine().gui();
  const std::size_t shown = std::min<std::size_t>(m_ShowList.size(), m_nRectCount);
  for (std::size_t k = 0; k < shown; ++k) {
    const LogTraceNode& node = m_ShowList[k];
    gui.Label(m_RectList[k], node.msg, StyleOf(node.type));
  }
}

void LogScreenTrace::Enqueue(std::uint8_t type, std::string_view text,
                             const std::optional<std::string>& stackTrace) {
  m_ShowList.push_back(LogTraceNode{type, std::string(text), stackTrace});
}

// Levels without a style (assertions, unknown levels) draw with the default style.
std::optional<platform::GuiStyle> LogScreenTrace::StyleOf(std::uint8_t type) const {
  return type < m_StyleList.size() ? m_StyleList[type] : std::nullopt;
}

}  // namespace qorvale
