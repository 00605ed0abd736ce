#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/pack/PackWorkers.h"

// The versions of the files and of the manifest, carried on from the previous run, and the
// server manifest that holds them.
namespace qorvale::app::pack {

struct Versioned {
  std::vector<std::int32_t> ver;
  std::size_t added = 0;
  std::size_t changed = 0;
  std::size_t unchanged = 0;
  std::size_t removed = 0;
  FileChanges changes;
};

// A file keeps its version while its content stays the same; changed files go one up, new
// ones start at 1.
Versioned AssignVersions(const std::vector<ShippedFile>& files,
                         const std::vector<FileOutcome>& outcomes,
                         const PreviousManifest& previous);

std::int32_t ManifestVersion(const PackRules& rules, const std::optional<PreviousManifest>& prev,
                             const Versioned& v);

std::string ServerManifest(const PackRules& rules, std::int32_t ver,
                           const std::vector<ShippedFile>& files,
                           const std::vector<FileOutcome>& outcomes, const Versioned& versions);

}  // namespace qorvale::app::pack
