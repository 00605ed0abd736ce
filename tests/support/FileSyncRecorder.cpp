/*
 * Defines fsync, fdatasync and rename for the whole process, so that each call is noted and then
 * passed on to the next definition of that symbol. The notes go into one mutex-guarded list, and
 * only while a recorder has switched recording on. Creating a recorder empties the list, so a test
 * creates it before the writes it wants to judge and queries it afterwards.
 */
#include "support/FileSyncRecorder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace qorvale::testing {

namespace {

struct Event {
  bool isRename = false;
  std::string path;  // the flushed file, or the file renamed
  std::string to;    // the rename's target
};

std::atomic<bool> recording{false};
std::mutex eventsLock;
std::vector<Event> events;

// weakly_canonical accepts a path whose last parts do not exist yet, as a rename's target may not.
std::string Normal(const std::filesystem::path& path) {
  std::error_code ec;
  const auto normal = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path.string() : normal.string();
}

void RecordFlush(int fd) {
  if (!recording.load()) {
    return;
  }
  std::error_code ec;
  // On Linux this link names the file behind an open descriptor; if it cannot be read, the text
  // falls back to a form like "fd 7".
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  std::lock_guard lock(eventsLock);
  events.push_back({false, ec ? "fd " + std::to_string(fd) : path.string(), {}});
}

void RecordRename(const char* from, const char* to) {
  if (!recording.load()) {
    return;
  }
  Event event{true, Normal(from), Normal(to)};
  std::lock_guard lock(eventsLock);
  events.push_back(std::move(event));
}

template <class Function>
Function* Next(const char* name) {
  // RTLD_NEXT skips the definitions in this object; without it the wrappers would call themselves
  // forever.
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

FileSyncRecorder::FileSyncRecorder() {
  std::lock_guard lock(eventsLock);
  events.clear();
  recording.store(true);
}

FileSyncRecorder::~FileSyncRecorder() {
  recording.store(false);
}

bool FileSyncRecorder::ReplacedDurably(const std::filesystem::path& target) const {
  const std::string goal = Normal(target);
  const std::string folder = Normal(target.parent_path().empty() ? "." : target.parent_path());
  std::lock_guard lock(eventsLock);
  std::optional<std::size_t> rename;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].isRename && events[i].to == goal) {
      // Later matches overwrite earlier ones, so the last rename counts. For flush a.tmp, rename
      // a.tmp to a, flush folder, this is 1, and the loops below check entries 0 and 2.
      rename = i;
    }
  }
  if (!rename) {
    return false;
  }
  bool flushedBefore = false;
  for (std::size_t i = 0; i < *rename; ++i) {
    flushedBefore |= !events[i].isRename && events[i].path == events[*rename].path;
  }
  bool folderAfter = false;
  for (std::size_t i = *rename + 1; i < events.size(); ++i) {
    folderAfter |= !events[i].isRename && events[i].path == folder;
  }
  return flushedBefore && folderAfter;
}

std::string FileSyncRecorder::Describe() const {
  std::lock_guard lock(eventsLock);
  std::string text;
  for (const Event& event : events) {
    text += event.isRename ? "rename " + event.path + " -> " + event.to : "flush " + event.path;
    text += "\n";
  }
  return text;
}

}  // namespace qorvale::testing

extern "C" int fsync(int fd) {
  static auto* const next = qorvale::testing::Next<int(int)>("fsync");
  qorvale::testing::RecordFlush(fd);
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static auto* const next = qorvale::testing::Next<int(int)>("fdatasync");
  qorvale::testing::RecordFlush(fd);
  return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static auto* const next = qorvale::testing::Next<int(const char*, const char*)>("rename");
  qorvale::testing::RecordRename(from, to);
  return next(from, to);
}
