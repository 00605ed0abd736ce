#pragma once

#include <filesystem>
#include <string>

namespace qorvale::testing {

// Records the flushes (fsync, fdatasync) and renames that the process makes while it lives,
// so that a test can see in which order a file was put in place. The calls are caught by
// definitions of those functions in this test support object, which pass them on to the C
// library; link the object library qorvale_file_sync_recorder to use it. One at a time.
class FileSyncRecorder {
 public:
  FileSyncRecorder();
  FileSyncRecorder(const FileSyncRecorder&) = delete;
  FileSyncRecorder& operator=(const FileSyncRecorder&) = delete;
  ~FileSyncRecorder();

  // Whether `target` was last put in place durably: a file was flushed, then renamed onto
  // `target`, and then the folder of `target` was flushed.
  bool ReplacedDurably(const std::filesystem::path& target) const;

  // Every recorded call, one a line, for failure messages.
  std::string Describe() const;
};

}  // namespace qorvale::testing
