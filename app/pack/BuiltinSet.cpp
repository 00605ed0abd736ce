/*
 * Makes the texts of the built-in set and clears out what an earlier run left. Names are coded in
 * one way throughout: a zipped file gets ".zip" added first, and the result is hashed. The name
 * table written by one run is what the next run reads back to find its old files, so ReadTable has
 * to come before the new table replaces the old one at the same path.
 */
#include "app/pack/BuiltinSet.h"

#include <fstream>
#include <set>
#include <sstream>

#include "app/pack/StagedFile.h"
#include "core/GameGlobal.h"
#include "core/Scramble.h"
#include "update/ManifestModel.h"

namespace qorvale::app::pack {

namespace {

constexpr const char* kTableName = "abcode.txt";

}  // namespace

std::string CodedName(const std::string& logical) {
  return Md5Of(logical);
}

std::string BuiltinText(const BuiltinTarget& target, const std::string& text, const char* what) {
  if (!target.needMix) {
    return text;
  }
  // The result is empty when the text cannot be scrambled, and that stops the pack with an error
  // naming the text concerned.
  auto scrambled = scramble::ScrambleText(text, target.key);
  if (!scrambled) {
    throw PackError(std::string("the built-in ") + what +
                    " cannot be scrambled as text: a character would become an unpaired "
                    "surrogate (rename the file whose name holds it)");
  }
  return std::move(*scrambled);
}

std::string BuiltinManifest(const PackRules& rules, const std::vector<ShippedFile>& files,
                            const Versioned& versions) {
  manifest::Manifest written;
  if (rules.package) {
    written.package = {rules.package->name, rules.package->ver, std::nullopt};
  }
  // The index runs over all files, because versions.ver is parallel to files and not to the
  // entries written. If the second of three files is not built in, the two entries get ver[0] and
  // ver[2].
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].rule->builtin) {
      continue;
    }
    manifest::FileEntry& entry = written.files.emplace_back();
    entry.name = files[i].name;
    entry.pack = files[i].rule->pack;
    entry.zip = files[i].rule->zip;
    entry.ver = versions.ver[i];
  }
  return manifest::WriteManifest(written);
}

// One "logical,coded" line per built-in file, the manifest included.
std::string BundleNameTable(const std::vector<ShippedFile>& files) {
  // The set sorts the names and drops duplicates, so the table does not depend on the order of
  // files.
  std::set<std::string> logical{GameGlobal::versionFileName};
  for (const ShippedFile& file : files) {
    if (file.rule->builtin) {
      logical.insert(file.rule->zip > 0 ? file.name + ".zip" : file.name);
    }
  }
  std::string table;
  for (const std::string& name : logical) {
    table += name + "," + CodedName(name) + "\n";
  }
  return table;
}

fs::path TablePath(const BuiltinTarget& target) {
  // ReadTable uses the same flag to decide on descrambling, so the file name and the form of its
  // content go together.
  return target.folder / (target.needMix ? GameGlobal::abFilePath : kTableName);
}

// The table a previous run left in the built-in folder: logical name to coded name.
std::map<std::string, std::string> ReadTable(const BuiltinTarget& target) {
  std::ifstream in(TablePath(target), std::ios::binary);
  // No table, as on a first run, gives an empty map, and RemoveStaleBuiltin then removes nothing.
  if (!in) {
    return {};
  }
  std::ostringstream stored;
  stored << in.rdbuf();
  const std::string text =
      target.needMix ? scramble::DescrambleText(stored.str(), target.key) : stored.str();
  std::map<std::string, std::string> table;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    // Only lines with exactly one comma count: "a.txt,0f" is taken, "a,b,c" and an empty line are
    // skipped.
    if (comma != std::string::npos && line.find(',', comma + 1) == std::string::npos) {
      table[line.substr(0, comma)] = line.substr(comma + 1);
    }
  }
  return table;
}

// Built-in files of the previous table that the new one no longer names: the built-in folder
// ships with the application, so it holds the built-in set and nothing else. Only names this
// packer gives (32 hexadecimal digits) are touched.
std::size_t RemoveStaleBuiltin(const BuiltinTarget& target,
                               const std::map<std::string, std::string>& previousTable,
                               const std::vector<ShippedFile>& files) {
  std::set<std::string> coded{CodedName(GameGlobal::versionFileName)};
  for (const ShippedFile& file : files) {
    if (file.rule->builtin) {
      coded.insert(CodedName(file.rule->zip > 0 ? file.name + ".zip" : file.name));
    }
  }
  std::size_t removed = 0;
  for (const auto& [logical, stored] : previousTable) {
    std::error_code ec;
    // The tests come before the removal and guard it: a table entry such as "../x" is not 32
    // hexadecimal digits and is left alone. With ec, a file that is missing or cannot be removed
    // does not throw and is not counted.
    if (IsHex(stored, 32) && !coded.contains(stored) && fs::remove(target.folder / stored, ec)) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace qorvale::app::pack
