#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/pack/BundleBuilder.h"
#include "app/pack/ContentPacker.h"

// What a run ships: the request checked, the source folder listed, the bundles built, and
// every name checked before anything is written.
namespace qorvale::app::pack {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxManifestSize = std::numeric_limits<std::int32_t>::max();

// A file to ship: its catalogue name, the rule it falls under and the file holding its bytes.
struct ShippedFile {
  std::string name;
  const FileRule* rule = nullptr;
  fs::path file;
  std::uint64_t size = 0;
  std::string what;  // "the file "ui/login"", "the bundle "ui_login"": for messages
};

std::string ShownName(const std::string& name);

fs::path Canonical(const fs::path& path);

// A usable request: folders that exist, outputs outside what is packed.
void CheckFolders(const PackRequest& request);

// What a run ships: every source file as it is, then the bundles built from the source tree
// (their files live as long as `bundles`); sorted by name, every server name checked.
struct ShippedSet {
  std::vector<ShippedFile> files;
  std::optional<BuiltBundles> bundles;
};
ShippedSet ListShipped(const PackRequest& request);

}  // namespace qorvale::app::pack
