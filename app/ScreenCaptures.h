#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/engine/Engine.h"

namespace qorvale::app {

// `--screenshot FRAME:FILE`: a capture at the end of frame FRAME (the first frame is 1).
struct ScreenshotAt {
  long frame = 0;
  std::filesystem::path file;
};

// `--screenshot-every SECONDS:DIR`: a capture every SECONDS of the run's real time, from
// the first frame on, into DIR as screen-0001.png, screen-0002.png, ...
struct ScreenshotEvery {
  double seconds = 0;
  std::filesystem::path folder;
};

// What a run shows and captures of its screen.
struct ScreenOptions {
  std::vector<ScreenshotAt> screenshots;
  std::optional<ScreenshotEvery> every;
  bool window = false;  // show the screen in a window and take its mouse and keys

  bool wanted() const { return !screenshots.empty() || every || window; }
};

// The parsed value, or the reason it is wrong ("'x' is not a frame number", ...).
std::variant<ScreenshotAt, std::string> ParseScreenshotAt(std::string_view text);
std::variant<ScreenshotEvery, std::string> ParseScreenshotEvery(std::string_view text);

// Asks the engine for the captures of a run as their frames and times come, from the
// Input phase of each frame. Detaches itself when destroyed.
class ScreenCaptures {
 public:
  ScreenCaptures(platform::Engine& engine, std::vector<ScreenshotAt> at,
                 std::optional<ScreenshotEvery> every);
  ScreenCaptures(const ScreenCaptures&) = delete;
  ScreenCaptures& operator=(const ScreenCaptures&) = delete;
  ~ScreenCaptures();

  // The --screenshot captures whose frame never came, for the run's closing message.
  std::vector<ScreenshotAt> Missed() const;

 private:
  void OnFrame();

  platform::Engine& engine_;
  std::vector<ScreenshotAt> at_;
  std::optional<ScreenshotEvery> every_;
  long frame_ = 0;
  double nextEvery_ = -1;
  int everyCount_ = 0;
  platform::FrameSystems::Id systemId_ = 0;
};

}  // namespace qorvale::app
