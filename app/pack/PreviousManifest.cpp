/*
 * Reads an earlier run's manifest into a map keyed by file name, with digests in lower case and
 * absent optional fields given fixed defaults, so later checks compare plain values. A file entry
 * without a usable version fails the whole read.
 */
#include "app/pack/PreviousManifest.h"

#include <algorithm>
#include <pugixml.hpp>

#include "app/pack/SourceScan.h"
#include "app/pack/StagedFile.h"
#include "update/ManifestModel.h"

namespace qorvale::app::pack {

namespace {

std::string Lower(std::string text) {
  // Md5::Hex writes lower case and digests are compared as text, so upper-case ones must be
  // folded.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

PreviousManifest ReadPrevious(const fs::path& file) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(file.c_str());
  if (!parsed) {
    throw PackError("previous manifest " + Quoted(file) + " does not parse: " +
                    parsed.description() + " at byte " + std::to_string(parsed.offset));
  }
  const pugi::xml_node root = doc.child(manifest::xml::kRoot);
  if (!root) {
    throw PackError("previous manifest " + Quoted(file) + " has no root element");
  }
  PreviousManifest previous;
  previous.ver = manifest::ReadRootAttributes(root).ver;
  for (const pugi::xml_node& entry : root.children()) {
    if (entry.type() != pugi::node_element || manifest::IsPackageEntry(entry)) {
      continue;
    }
    const manifest::FileEntry read = manifest::ReadFileEntry(entry);
    if (!read.ver) {
      throw PackError("previous manifest " + Quoted(file) + ": entry " + ShownName(read.name) +
                      " has no integral ver; its version cannot be carried on");
    }
    // If a name occurs twice, the later entry overwrites every field of the earlier one.
    PreviousEntry& e = previous.entries[read.name];
    e.ver = *read.ver;
    e.md5 = Lower(read.md5.value_or(""));
    // An absent zip becomes 0 and an absent zipsize -1; ReusableArchive refuses an entry with
    // either.
    e.zip = read.zip.value_or(0);
    e.md5zip = Lower(read.md5zip.value_or(""));
    e.zipsize = read.zipsize.value_or(-1);
  }
  return previous;
}

}  // namespace qorvale::app::pack
