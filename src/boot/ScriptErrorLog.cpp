/*
 * Keeps a short list of recent script errors, matched by their full text, so that each new one is
 * written at once and its repeats end up as a single count line.
 */
#include "boot/ScriptErrorLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace qorvale {

namespace {

std::string_view FirstLine(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

void ScriptErrorLog::Report(const std::string& text, std::int64_t frame) {
  ++count_;
  // Expired entries go first, so an error returning after a long pause is logged in full, not
  // counted as a repeat.
  Sweep(frame);
  const auto found =
      std::find_if(recent_.begin(), recent_.end(), [&](const Seen& s) { return s.text == text; });
  if (found == recent_.end()) {
    recent_.push_back(Seen{text, frame, 0});
    sink_("script error: " + text);
    return;
  }
  if (found->lastFrame != frame) {
    found->lastFrame = frame;
    ++found->repeatedFrames;
  }
}

void ScriptErrorLog::Sweep(std::int64_t frame) {
  std::erase_if(recent_, [&](const Seen& seen) {
    // With 30 quiet frames and a last occurrence in frame 100, the entry survives frame 130 and is
    // closed in frame 131.
    if (frame - seen.lastFrame <= quietFrames_) {
      return false;
    }
    LogRepeats(seen);
    return true;
  });
}

void ScriptErrorLog::Flush() {
  for (const Seen& seen : recent_) {
    LogRepeats(seen);
  }
  recent_.clear();
}

void ScriptErrorLog::LogRepeats(const Seen& seen) {
  if (seen.repeatedFrames > 0) {
    sink_(fmt::format("script error repeated in {} more frame{}, the last {}: {}",
                      seen.repeatedFrames, seen.repeatedFrames == 1 ? "" : "s", seen.lastFrame,
                      FirstLine(seen.text)));
  }
}

}  // namespace qorvale
