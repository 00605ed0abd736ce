#pragma once

#include <cstdint>
#include <vector>

#include "app/pack/ContentPacker.h"
#include "app/pack/Versions.h"

namespace qorvale::app::pack {

// Writes the manifests and the table (and the server manifest's signature when the request
// signs), then renames every staged output into place: each set's files first, its manifest
// last, the built-in set before the server set.
void CommitAll(const PackRequest& request, const std::vector<ShippedFile>& files,
               std::vector<FileOutcome>& outcomes, const Versioned& versions,
               std::int32_t manifestVer);

// "version.xml.sig" in the server folder.
fs::path SignaturePath(const fs::path& serverFolder);

}  // namespace qorvale::app::pack
