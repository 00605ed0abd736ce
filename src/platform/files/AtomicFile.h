#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qorvale::platform {

// Why a file could not be put in place: the step, the file it failed on and the system's
// error. Callers word their own messages from it or take Describe().
struct FileFailure {
  enum class Step {
    Create,       // the temporary file beside the target
    Write,        // its bytes
    Flush,        // getting its bytes to the device, or closing it
    Replace,      // the rename onto the target
    FlushFolder,  // getting the rename to the device; the target holds the new bytes
  };
  Step step;
  std::filesystem::path file;
  std::error_code error;

  // "cannot write <file>: <reason>" and the like.
  std::string Describe() const;
};

// Replacing a file so that after a crash or a power loss it holds either its previous content
// or the whole new one: the bytes go to a temporary file beside it, are flushed to the device,
// the temporary is renamed onto it and the folder is flushed so the rename is on the device
// too. Without the first flush a rename can reach the device before the bytes and leave an
// empty or torn file under the good name; without the second a manifest written afterwards
// can survive while the rename is lost.
//
// Writes `bytes` to `target` + `temporarySuffix` (replacing a stale one) and commits it. On a
// failure before the rename the temporary file is removed and `target` is untouched.
std::optional<FileFailure> WriteFileAtomically(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes,
                                               std::string_view temporarySuffix = ".tmp");

// The commit alone, for a file that was written beside its target by a streaming writer (a
// download, a decoder): flushes `written`, renames it onto `target` and flushes the folder.
// `written` stays where it is when a step before the rename fails; removing it is the
// caller's business.
std::optional<FileFailure> CommitFile(const std::filesystem::path& written,
                                      const std::filesystem::path& target);

// The same for a file still open for writing: `fd` is flushed and closed (closed in every
// case).
std::optional<FileFailure> CommitFile(int fd, const std::filesystem::path& written,
                                      const std::filesystem::path& target);

}  // namespace qorvale::platform
