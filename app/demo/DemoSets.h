#pragma once

#include <filesystem>
#include <string>

#include "app/pack/ContentPacker.h"

namespace qorvale::app::demo {

// The sample game packed twice, as a real release history would have it: generation 1 is
// what the installation ships (the built-in set, and the server set of that day); generation
// 2 is the update on the server, signed: changed scripts and notice, a news file only on the
// server, and an on-demand pack.
struct DemoSets {
  pack::PackReport older;
  pack::PackReport newer;
  std::string keyId;
  std::string trustedKey;  // the `[update] trusted_keys` entry of the signing key
};

struct DemoFolders {
  std::filesystem::path content;  // the sample game: pack.toml, bundles/, update/
  std::filesystem::path work;     // sources, server root, keys
  std::filesystem::path builtin;  // the installation's built-in folder
  std::filesystem::path serverSet;
  std::string manifestUrl;   // [manifest] url: the mirror
  std::string manifestUrl2;  // [manifest] url2: the update host
  std::filesystem::path configFile;
};

// The news file that only generation 2 has.
inline constexpr const char* kServerOnlyFile = "news.txt";

DemoSets PackDemoSets(const DemoFolders& folders);

}  // namespace qorvale::app::demo
