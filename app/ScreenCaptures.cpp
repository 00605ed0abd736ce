/*
 * Reads the two screenshot options and asks the engine for the captures during a run. The parsers
 * return the value or a message for the user. ScreenCaptures hooks OnFrame into the engine's
 * frame, where a frame counter drives the numbered shots and real time the repeated ones; Missed
 * compares the same counter with the requested frames.
 */
#include "app/ScreenCaptures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qorvale::app {

namespace {

// "A:B" split at its first colon; none without one.
std::optional<std::pair<std::string_view, std::string_view>> SplitAtColon(std::string_view text) {
  // "3:a:b.png" gives "3" and the file "a:b.png". Both views point into `text` and are valid as
  // long as it is.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  return std::pair{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace

std::variant<ScreenshotAt, std::string> ParseScreenshotAt(std::string_view text) {
  const auto parts = SplitAtColon(text);
  if (!parts) {
    return "'" + std::string(text) + "' is not FRAME:FILE";
  }
  const auto [frameText, file] = *parts;
  long frame = 0;
  const auto [end, error] =
      std::from_chars(frameText.data(), frameText.data() + frameText.size(), frame);
  // from_chars stops at the first foreign character without an error, so "12x" is caught by
  // comparing `end`.
  if (error != std::errc() || end != frameText.data() + frameText.size() || frame < 1) {
    return "'" + std::string(frameText) + "' is not a frame number (1 or more)";
  }
  if (file.empty()) {
    return "'" + std::string(text) + "' names no file";
  }
  return ScreenshotAt{frame, std::filesystem::path(file)};
}

std::variant<ScreenshotEvery, std::string> ParseScreenshotEvery(std::string_view text) {
  const auto parts = SplitAtColon(text);
  if (!parts) {
    return "'" + std::string(text) + "' is not SECONDS:DIR";
  }
  const auto [secondsText, folder] = *parts;
  // strtod needs a terminated string, which a view does not promise. It also accepts "inf" and
  // "nan", hence the isfinite test: a NaN would slip past `seconds <= 0`.
  const std::string digits(secondsText);
  char* end = nullptr;
  const double seconds = std::strtod(digits.c_str(), &end);
  if (digits.empty() || end != digits.c_str() + digits.size() || !std::isfinite(seconds) ||
      seconds <= 0) {
    return "'" + digits + "' is not a number of seconds greater than 0";
  }
  if (folder.empty()) {
    return "'" + std::string(text) + "' names no folder";
  }
  return ScreenshotEvery{seconds, std::filesystem::path(folder)};
}

ScreenCaptures::ScreenCaptures(platform::Engine& engine, std::vector<ScreenshotAt> at,
                               std::optional<ScreenshotEvery> every)
    : engine_(engine), at_(std::move(at)), every_(std::move(every)) {
  systemId_ = engine_.frame().Add(platform::FramePhase::Input, [this] { OnFrame(); });
}

ScreenCaptures::~ScreenCaptures() {
  engine_.frame().Remove(systemId_);
}

void ScreenCaptures::OnFrame() {
  ++frame_;
  for (const ScreenshotAt& shot : at_) {
    if (shot.frame == frame_) {
      engine_.CaptureScreen(shot.file);
    }
  }
  if (!every_) {
    return;
  }
  const double now = engine_.time().realtimeSinceStartup();
  // Negative means that no time is set yet; taking `now` makes the first frame a capture.
  if (nextEvery_ < 0) {
    nextEvery_ = now;
  }
  // With an interval of 2 and a capture due at 14, a frame at 14.1 moves the next one to 16 and
  // keeps the beat, while a frame at 17 finds 16 already past and sets 19.
  if (now >= nextEvery_) {
    char name[32];
    std::snprintf(name, sizeof name, "screen-%04d.png", ++everyCount_);
    engine_.CaptureScreen(every_->folder / name);
    // A late frame does not bunch captures up: the next one is an interval after this.
    nextEvery_ += every_->seconds;
    if (nextEvery_ <= now) {
      nextEvery_ = now + every_->seconds;
    }
  }
}

std::vector<ScreenshotAt> ScreenCaptures::Missed() const {
  std::vector<ScreenshotAt> missed;
  for (const ScreenshotAt& shot : at_) {
    // A shot whose frame equals the counter was already asked for in OnFrame.
    if (shot.frame > frame_) {
      missed.push_back(shot);
    }
  }
  return missed;
}

}  // namespace qorvale::app
