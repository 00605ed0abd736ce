#include "boot/ScriptSourceWatch.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/ShellSettings.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

namespace {

namespace fs = std::filesystem;

// FNV-1a over the bytes given, carried on from `hash`.
std::uint64_t Mix(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

fs::path DevelopmentScripts(Runtime& runtime) {
  const fs::path& configured = core::Settings(runtime).devScripts;
  return configured.empty() ? runtime.config().builtinPath / "Lua" : configured;
}

ScriptSourceWatch::ScriptSourceWatch(fs::path folder, double interval)
    : folder_(std::move(folder)), interval_(interval), fingerprint_(Fingerprint()) {}

bool ScriptSourceWatch::Poll(double now) {
  if (lastLook_ && now - *lastLook_ < interval_) {
    return false;
  }
  lastLook_ = now;
  const std::uint64_t fingerprint = Fingerprint();
  const bool changed = fingerprint != fingerprint_;
  fingerprint_ = fingerprint;
  return changed;
}

// Names, sizes and write times of the script files, in name order so that the walk's order
// does not count. A folder that cannot be read (being replaced by an editor) reads as empty.
std::uint64_t ScriptSourceWatch::Fingerprint() const {
  struct File {
    std::string name;
    std::uintmax_t size;
    std::int64_t written;
  };
  std::vector<File> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileError;
    if (it->path().extension() != ".lua" || !it->is_regular_file(fileError)) {
      continue;
    }
    const auto written = fs::last_write_time(it->path(), fileError).time_since_epoch().count();
    files.push_back(
        {it->path().string(), it->file_size(fileError), static_cast<std::int64_t>(written)});
  }
  std::ranges::sort(files, {}, &File::name);
  std::uint64_t hash = 14695981039346656037ull;
  for (const File& file : files) {
    hash = Mix(hash, file.name.data(), file.name.size() + 1);
    hash = Mix(hash, &file.size, sizeof file.size);
    hash = Mix(hash, &file.written, sizeof file.written);
  }
  return hash;
}

}  // namespace qorvale
