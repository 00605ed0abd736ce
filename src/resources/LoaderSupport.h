#pragma once

// What the bundle loader and the readers share inside the resources folder.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/assets/AssetBundle.h"
#include "resources/LoaderHost.h"

namespace qorvale {

namespace resources {

// The boot controller, which owns the loader's tasks; std::runtime_error naming `member`
// when there is none.
LoaderHost& BootController(const char* member);

std::filesystem::path DataFolder();

// Opens a bundle file: null when the file does not exist; a file that exists but cannot be
// opened is logged and gives null too.
std::shared_ptr<platform::AssetBundle> LoadBundleFile(const std::filesystem::path& file);
// Logs why an asynchronous open of an existing bundle file failed (a missing file is no news).
void ReportFailedOpen(const std::filesystem::path& file, const platform::LoadRequest& request);

}  // namespace resources
}  // namespace qorvale
