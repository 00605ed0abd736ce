#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace qorvale::update {

// A download is written beside its target under this name and renamed onto it once checked.
std::filesystem::path DownloadPartial(const std::filesystem::path& target);

// Removes what writes that were cut short (a crash, a kill) left in the persistent data folder:
// the partial download with its resume record and the decoder's temporary outputs of every
// file `isCatalogued` knows by its name relative to `folder`, and the persistent manifest's
// temporary copy. A partial download that `keepDownload` (given the file's name and the
// partial's path) wants to continue stays, with its record. Nothing else is touched. Returns
// how many files were removed.
std::size_t RemoveInterruptedWrites(
    const std::filesystem::path& folder, const std::function<bool(std::string_view)>& isCatalogued,
    const std::function<bool(std::string_view, const std::filesystem::path&)>& keepDownload);

}  // namespace qorvale::update
