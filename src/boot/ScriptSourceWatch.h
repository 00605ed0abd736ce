#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qorvale {

class Runtime;

// Where a development run reads its scripts: `[run] scripts`, else the built-in folder's Lua/.
std::filesystem::path DevelopmentScripts(Runtime& runtime);

// Notices a change to the script files (*.lua) under a folder: one added, removed, resized or
// written to. Polled by the frame loop; looks at the folder at most once per interval.
class ScriptSourceWatch {
 public:
  explicit ScriptSourceWatch(std::filesystem::path folder, double interval = 1.0);

  // True once after each change, at the first look after it. `now` is in seconds.
  bool Poll(double now);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::uint64_t Fingerprint() const;

  std::filesystem::path folder_;
  double interval_;
  std::optional<double> lastLook_;
  std::uint64_t fingerprint_;
};

}  // namespace qorvale
