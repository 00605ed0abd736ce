#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/pack/ContentPacker.h"
#include "app/pack/Versions.h"

// The built-in set: files under coded names, its manifest and the bundle-name table, scrambled
// when the target says so, and the files a previous run left that it no longer names.
namespace qorvale::app::pack {

// The name a built-in file is stored under.
std::string CodedName(const std::string& logical);

// Text files of the built-in set are scrambled as text, the way the shell reads them.
std::string BuiltinText(const BuiltinTarget& target, const std::string& text, const char* what);

std::string BuiltinManifest(const PackRules& rules, const std::vector<ShippedFile>& files,
                            const Versioned& versions);

// One "logical,coded" line per built-in file, the manifest included.
std::string BundleNameTable(const std::vector<ShippedFile>& files);

fs::path TablePath(const BuiltinTarget& target);

// The table a previous run left in the built-in folder: logical name to coded name.
std::map<std::string, std::string> ReadTable(const BuiltinTarget& target);

// Built-in files of the previous table that the new one no longer names: the built-in folder
// ships with the application, so it holds the built-in set and nothing else. Only names this
// packer gives (32 hexadecimal digits) are touched.
std::size_t RemoveStaleBuiltin(const BuiltinTarget& target,
                               const std::map<std::string, std::string>& previousTable,
                               const std::vector<ShippedFile>& files);

}  // namespace qorvale::app::pack
