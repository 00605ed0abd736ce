/*
 * Puts bytes in place by writing, flushing, renaming and flushing the folder, in that order, and
 * returns the first failure together with its step. WriteFileAtomically writes the temporary file
 * and passes its open descriptor to the CommitFile overload that takes one; the path-only overload
 * opens an already written file and joins at the same point. That descriptor belongs to the commit
 * from then on and must not be closed again.
 */
#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qorvale::platform {

namespace {

using Step = FileFailure::Step;

FileFailure Failed(Step step, const std::filesystem::path& file, int error) {
  return {step, file, std::error_code(error, std::generic_category())};
}

// A single write may accept fewer bytes than it was given, so the span shrinks by the accepted
// count until nothing is left. Empty input succeeds without a write.
std::optional<FileFailure> WriteAll(int fd, std::span<const std::uint8_t> bytes,
                                    const std::filesystem::path& file) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      // A write that returns 0 sets no errno, so a full device is reported as the reason.
      return Failed(Step::Write, file, written < 0 ? errno : ENOSPC);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

// Some file systems cannot flush a folder and say so with EINVAL; their renames are as
// durable as they get.
std::optional<FileFailure> FlushFolder(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) {
    // A bare name such as "a.bin" has an empty parent path, which open would reject; its folder is
    // the current one.
    folder = ".";
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return Failed(Step::FlushFolder, folder, errno);
  }
  // The error is saved before close, which may overwrite errno.
  const int flushed = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  if (flushed != 0) {
    return Failed(Step::FlushFolder, folder, flushed);
  }
  return std::nullopt;
}

}  // namespace

std::string FileFailure::Describe() const {
  const char* verb = "cannot write ";
  switch (step) {
    case Step::Create:
      verb = "cannot create ";
      break;
    case Step::Write:
    case Step::Flush:
      break;
    case Step::Replace:
      verb = "cannot replace ";
      break;
    case Step::FlushFolder:
      verb = "cannot flush the folder ";
      break;
  }
  return verb + file.string() + ": " + error.message();
}

std::optional<FileFailure> WriteFileAtomically(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes,
                                               std::string_view temporarySuffix) {
  std::filesystem::path temporary = target;
  // Appending keeps the file in the target's folder ("a.bin" becomes "a.bin.tmp"), as rename
  // cannot cross file systems.
  temporary += temporarySuffix;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Failed(Step::Create, temporary, errno);
  }
  std::optional<FileFailure> failure = WriteAll(fd, bytes, temporary);
  // Only a failed write closes the descriptor here, because CommitFile closes it on success and
  // failure alike.
  if (failure) {
    ::close(fd);
  } else {
    failure = CommitFile(fd, temporary, target);
  }
  // When only the folder flush failed, the rename has already happened and no temporary file
  // remains to remove.
  if (failure && failure->step != Step::FlushFolder) {
    ::unlink(temporary.c_str());
  }
  return failure;
}

std::optional<FileFailure> CommitFile(const std::filesystem::path& written,
                                      const std::filesystem::path& target) {
  // A flush through any descriptor of the file writes all of its pages.
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Failed(Step::Flush, written, errno);
  }
  return CommitFile(fd, written, target);
}

std::optional<FileFailure> CommitFile(int fd, const std::filesystem::path& written,
                                      const std::filesystem::path& target) {
  // Close runs even after a failed flush so the descriptor does not leak. If both fail, the flush
  // error is reported.
  const int flushed = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (flushed != 0 || closed != 0) {
    return Failed(Step::Flush, written, flushed != 0 ? flushed : closed);
  }
  if (::rename(written.c_str(), target.c_str()) != 0) {
    return Failed(Step::Replace, target, errno);
  }
  return FlushFolder(target);
}

}  // namespace qorvale::platform
