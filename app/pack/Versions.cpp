/*
 * Compares this run's files with the previous manifest by name and plain MD5, gives each file and
 * the manifest a version, and builds the server manifest text from them. AssignVersions comes
 * first: its counts decide whether ManifestVersion moves on, and its `ver` list fills the entries
 * in ServerManifest. Files, outcomes and versions are parallel lists matched by index, so all
 * three must keep the same order and length.
 */
#include "app/pack/Versions.h"

#include <algorithm>
#include <limits>
#include <set>

#include "update/ManifestModel.h"

namespace qorvale::app::pack {

// A file keeps its version while its content stays the same; changed files go one up, new
// ones start at 1.
Versioned AssignVersions(const std::vector<ShippedFile>& files,
                         const std::vector<FileOutcome>& outcomes,
                         const PreviousManifest& previous) {
  Versioned v;
  std::set<std::string> names;
  for (std::size_t i = 0; i < files.size(); ++i) {
    names.insert(files[i].name);
    const auto it = previous.entries.find(files[i].name);
    if (it == previous.entries.end()) {
      v.ver.push_back(1);
      ++v.added;
      v.changes.added.push_back(files[i].name);
    } else if (it->second.md5 == outcomes[i].plain.md5) {
      v.ver.push_back(it->second.ver);
      ++v.unchanged;
    } else {
      // Checked before adding, since one past the largest int32 would be signed overflow.
      if (it->second.ver == std::numeric_limits<std::int32_t>::max()) {
        throw PackError(ShownName(files[i].name) + " changed but its version is already " +
                        std::to_string(it->second.ver));
      }
      // A negative previous version counts as 0: 4 becomes 5, -3 becomes 1.
      v.ver.push_back(std::max(it->second.ver, 0) + 1);
      ++v.changed;
      v.changes.changed.push_back({files[i].name, it->second.ver, v.ver.back()});
    }
  }
  for (const auto& [name, entry] : previous.entries) {
    if (!names.contains(name)) {
      ++v.removed;
      v.changes.removed.push_back(name);
    }
  }
  // `ver` is left unsorted because ServerManifest reads it by file index.
  std::ranges::sort(v.changes.added);
  std::ranges::sort(v.changes.changed, {}, &FileChanges::Changed::name);
  return v;
}

// A version set in the rules wins outright, even over a higher previous one; without it, a run
// with no previous manifest gives 1.
std::int32_t ManifestVersion(const PackRules& rules, const std::optional<PreviousManifest>& prev,
                             const Versioned& v) {
  if (rules.root.ver) {
    return *rules.root.ver;
  }
  if (!prev) {
    return 1;
  }
  const std::int32_t before = std::max(prev->ver.value_or(0), 0);
  const bool changed = v.added + v.changed + v.removed > 0;
  if (changed && before == std::numeric_limits<std::int32_t>::max()) {
    throw PackError("the manifest version is already " + std::to_string(before));
  }
  // With 7 before, a change gives 8 and no change keeps 7; a missing or negative number counts as
  // 0 and comes out as 1 either way.
  return std::max(before + (changed ? 1 : 0), 1);
}

std::string ServerManifest(const PackRules& rules, std::int32_t ver,
                           const std::vector<ShippedFile>& files,
                           const std::vector<FileOutcome>& outcomes, const Versioned& versions) {
  manifest::Manifest written;
  written.root = rules.root;
  written.root.ver = ver;
  if (rules.package) {
    written.package = {rules.package->name, rules.package->ver, rules.package->url};
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileRule& rule = *files[i].rule;
    manifest::FileEntry& entry = written.files.emplace_back();
    entry.name = files[i].name;
    if (!rule.type.empty()) {
      entry.type = rule.type;
    }
    entry.pack = rule.pack;
    entry.zip = rule.zip;
    entry.md5 = outcomes[i].plain.md5;
    entry.size = static_cast<std::int64_t>(outcomes[i].plain.bytes);
    // For an unzipped file the archive fields keep their defaults, here and in the SHA-256 part
    // below.
    if (rule.zip > 0) {
      entry.md5zip = outcomes[i].archive.md5;
      entry.zipsize = static_cast<std::int64_t>(outcomes[i].archive.bytes);
    }
    entry.ver = versions.ver[i];
    entry.lday = rule.lday;
    if (!outcomes[i].plain.sha256.empty()) {
      entry.sha256 = outcomes[i].plain.sha256;
      if (rule.zip > 0) {
        entry.sha256zip = outcomes[i].archive.sha256;
      }
    }
  }
  return manifest::WriteManifest(written);
}

}  // namespace qorvale::app::pack
