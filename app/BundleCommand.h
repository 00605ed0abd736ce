#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/assets/Assets.h"

namespace qorvale::app {

// `qorvale bundle ls FILE`: one line per asset in stored order, with its name, type and size
// in bytes. Returns 0, or 1 with one line on `err` naming the file and what is wrong with it.
int RunBundleList(const std::filesystem::path& file, std::ostream& out, std::ostream& err);

// The type `bundle make` gives an asset by its file's extension: .png .jpg .jpeg texture,
// .wav audio, .ttf .otf font, .tpl template, .scene scene, .atlas atlas, .sprite sprite,
// anything else text.
platform::AssetType AssetTypeForFile(const std::filesystem::path& file);

// `qorvale bundle make OUT --asset NAME=FILE...`: a bundle of the files under those names.
// Every asset is decoded first (templates are checked for their shape; their component
// types are known only to the shell that loads them), and OUT is replaced only once the
// whole bundle is written. Returns 0; 1 with one line on `err` for a file that cannot be read
// or is not a valid asset of its type, or a name a bundle cannot hold; 2 for an argument
// that is not NAME=FILE.
int RunBundleMake(const std::filesystem::path& out, const std::vector<std::string>& assets,
                  std::ostream& err);

}  // namespace qorvale::app
