#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qorvale {

// Turns script errors into log lines without flooding the log when a function fails in
// frame after frame. An error is logged when it is first seen, with its traceback. The same
// error (same message and traceback) again in the same frame is dropped; again in a later
// frame, within `quietFrames` of its last occurrence, it is only counted. Once `quietFrames`
// frames pass without it, or at Flush, the count is logged in one line, and a later
// occurrence is logged in full again. Main thread only.
class ScriptErrorLog {
 public:
  using Sink = std::function<void(const std::string& line)>;
  static constexpr std::int64_t kQuietFrames = 30;  // one second at the boot controller's rate

  explicit ScriptErrorLog(Sink sink, std::int64_t quietFrames = kQuietFrames)
      : sink_(std::move(sink)), quietFrames_(quietFrames) {}

  // `text` is the error's message and traceback; `frame` the engine's frame count.
  void Report(const std::string& text, std::int64_t frame);
  // Logs the counts of errors that have not recurred for `quietFrames` before `frame`.
  void Sweep(std::int64_t frame);
  // Logs every count still open (at shutdown).
  void Flush();

  // Every error reported so far, repeats included.
  std::int64_t count() const { return count_; }

 private:
  struct Seen {
    std::string text;
    std::int64_t lastFrame = 0;
    std::int64_t repeatedFrames = 0;  // frames after the logged one in which it came again
  };

  void LogRepeats(const Seen& seen);

  Sink sink_;
  std::int64_t quietFrames_;
  std::vector<Seen> recent_;  // in the order first seen
  std::int64_t count_ = 0;
};

}  // namespace qorvale
