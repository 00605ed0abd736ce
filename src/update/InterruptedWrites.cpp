/*
 * Finds files that a killed run left half written under a folder and deletes them. A name is first
 * traced back to its target by its ending; the caller's callbacks then decide whether that target
 * is catalogued and whether its partial download is still worth keeping. Whatever is left is
 * removed after the walk.
 */
#include "update/InterruptedWrites.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qorvale::update {

namespace {

constexpr std::string_view kDownloadSuffix = ".download";
constexpr std::string_view kRecordSuffix = ".download.resume";
// The decoder writes its output as the target followed by ".part-" and 16 hex digits.
constexpr std::string_view kDecodeMark = ".part-";
constexpr std::size_t kDecodeDigits = 16;
constexpr std::string_view kManifestTemporary = "version.xml.tmp";

// The file whose unfinished write `name` is; none when it is not one.
std::optional<std::string_view> TargetOf(std::string_view name) {
  if (name.ends_with(kRecordSuffix)) {
    return name.substr(0, name.size() - kRecordSuffix.size());
  }
  if (name.ends_with(kDownloadSuffix)) {
    return name.substr(0, name.size() - kDownloadSuffix.size());
  }
  // The last mark counts, and exactly 16 lowercase hex digits must follow:
  // "a/b.part-0123456789abcdef" gives "a/b", while 15 digits or an uppercase one gives none.
  const std::size_t mark = name.rfind(kDecodeMark);
  if (mark == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(mark + kDecodeMark.size());
  const bool hex =
      digits.size() == kDecodeDigits && std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      });
  return hex ? std::optional(name.substr(0, mark)) : std::nullopt;
}

}  // namespace

std::filesystem::path DownloadPartial(const std::filesystem::path& target) {
  std::filesystem::path partial = target;
  // Appends without a separator, so "a/b" becomes "a/b.download" in the same folder.
  partial += kDownloadSuffix;
  return partial;
}

std::size_t RemoveInterruptedWrites(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& isCatalogued,
    const std::function<bool(std::string_view, const std::filesystem::path&)>& keepDownload) {
  // Collected first, so that nothing is deleted from a folder still being walked.
  std::vector<std::filesystem::path> unfinished;
  std::error_code ec;
  // An error, such as a missing folder, ends the walk; files found before it are still removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_regular_file(entryError)) {
      continue;
    }
    // Relative with forward slashes, the form the callbacks receive; the manifest's temporary file
    // therefore matches only directly in `folder`.
    const std::string name = it->path().lexically_relative(folder).generic_string();
    const auto target = TargetOf(name);
    if (name != kManifestTemporary && !(target && isCatalogued(*target))) {
      continue;
    }
    // A partial download and its record stay or go together.
    if (target && (name.ends_with(kDownloadSuffix) || name.ends_with(kRecordSuffix)) &&
        keepDownload(*target, DownloadPartial(folder / *target))) {
      continue;
    }
    unfinished.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const std::filesystem::path& file : unfinished) {
    std::error_code removeError;
    // A file that cannot be removed is not counted and does not stop the rest.
    removed += std::filesystem::remove(file, removeError) ? 1 : 0;
  }
  return removed;
}

}  // namespace qorvale::update
