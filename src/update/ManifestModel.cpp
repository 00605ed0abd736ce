/*
 * Converts between the manifest structs and their XML form. Writing runs from WriteManifest
 * through one helper per element kind down to the Set overloads, which leave out unset optionals.
 * Reading works on nodes the caller has already parsed, and turns missing attributes into unset
 * optionals instead of failing. The write and read helpers list the same attributes separately, so
 * a new field has to be added to both.
 */
#include "update/ManifestModel.h"

#include <fmt/format.h>

#include <sstream>

#include "update/ManifestText.h"

namespace qorvale::manifest {

namespace {

// Appends without looking for an existing attribute, so the order of the calls is the order in the
// document and setting a name twice would write it twice.
void Set(pugi::xml_node node, const char* name, const std::string& value) {
  node.append_attribute(name).set_value(value.c_str());
}

// A set but empty string is still written, as name="", and Text reads it back as set.
void Set(pugi::xml_node node, const char* name, const std::optional<std::string>& value) {
  if (value) {
    Set(node, name, *value);
  }
}

template <class Integer>
void Set(pugi::xml_node node, const char* name, const std::optional<Integer>& value) {
  if (value) {
    Set(node, name, std::to_string(*value));
  }
}

void WriteRoot(pugi::xml_node root, const RootAttributes& r) {
  Set(root, attr::kVer, r.ver);
  Set(root, attr::kUrl, r.url);
  Set(root, attr::kUrl2, r.url2);
  Set(root, attr::kUrl3, r.url3);
  Set(root, attr::kVersionUrl, r.versionurl);
  // Formatted with fmt because std::to_string would pad to six decimals: 0.5 is written as "0.5",
  // not "0.500000".
  if (r.downshowsize) {
    Set(root, attr::kDownShowSize, fmt::format("{}", *r.downshowsize));
  }
  Set(root, attr::kNeedSpace, r.needspace);
  Set(root, attr::kNeedRam, r.needram);
}

void WritePackage(pugi::xml_node entry, const PackageEntry& package) {
  Set(entry, attr::kType, std::string(kPackageType));
  Set(entry, attr::kName, package.name);
  Set(entry, attr::kVer, std::to_string(package.ver));
  Set(entry, attr::kUrl, package.url);
}

void WriteFile(pugi::xml_node entry, const FileEntry& file) {
  Set(entry, attr::kName, file.name);
  Set(entry, attr::kType, file.type);
  Set(entry, attr::kPack, file.pack);
  Set(entry, attr::kZip, file.zip);
  Set(entry, attr::kMd5, file.md5);
  Set(entry, attr::kSize, file.size);
  Set(entry, attr::kMd5Zip, file.md5zip);
  Set(entry, attr::kZipSize, file.zipsize);
  Set(entry, attr::kVer, file.ver);
  Set(entry, attr::kLday, file.lday);
  Set(entry, attr::kSha256, file.sha256);
  Set(entry, attr::kSha256Zip, file.sha256zip);
}

// A missing attribute is a null handle that tests false, which keeps "absent" apart from "present
// but empty".
std::optional<std::string> Text(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute attribute = node.attribute(name);
  return attribute ? std::optional<std::string>(attribute.value()) : std::nullopt;
}

// A missing attribute yields "" here, so absent and malformed numbers both depend on the parser
// returning none.
std::optional<std::int32_t> Int32(const pugi::xml_node& node, const char* name) {
  return ParseInt32(node.attribute(name).value());
}

std::optional<std::int64_t> Int64(const pugi::xml_node& node, const char* name) {
  return ParseInt64(node.attribute(name).value());
}

}  // namespace

std::string WriteManifest(const Manifest& manifest) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child(xml::kRoot);
  WriteRoot(root, manifest.root);
  if (manifest.package) {
    WritePackage(root.append_child(xml::kFile), *manifest.package);
  }
  for (const FileEntry& file : manifest.files) {
    WriteFile(root.append_child(xml::kFile), file);
  }
  // Saving to a stream gives the whole document as one string; the stream is then moved from, as
  // it is not needed again.
  std::ostringstream text;
  doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return std::move(text).str();
}

// An entry without a type compares as "" and so counts as a file entry.
bool IsPackageEntry(const pugi::xml_node& entry) {
  return std::string_view(entry.attribute(attr::kType).value()) == kPackageType;
}

RootAttributes ReadRootAttributes(const pugi::xml_node& root) {
  RootAttributes r;
  r.ver = Int32(root, attr::kVer);
  r.url = Text(root, attr::kUrl);
  r.url2 = Text(root, attr::kUrl2);
  r.url3 = Text(root, attr::kUrl3);
  r.versionurl = Text(root, attr::kVersionUrl);
  r.downshowsize = ParseDecimal(root.attribute(attr::kDownShowSize).value());
  r.needspace = Int64(root, attr::kNeedSpace);
  r.needram = Int64(root, attr::kNeedRam);
  return r;
}

// Does not check the kind of entry, so callers have to sort out the package entry with
// IsPackageEntry first. A missing name comes back as an empty string, not as an error.
FileEntry ReadFileEntry(const pugi::xml_node& entry) {
  FileEntry file;
  file.name = entry.attribute(attr::kName).value();
  file.type = Text(entry, attr::kType);
  file.pack = Int32(entry, attr::kPack);
  file.zip = Int32(entry, attr::kZip);
  file.md5 = Text(entry, attr::kMd5);
  file.size = Int64(entry, attr::kSize);
  file.md5zip = Text(entry, attr::kMd5Zip);
  file.zipsize = Int64(entry, attr::kZipSize);
  file.ver = Int32(entry, attr::kVer);
  file.lday = Int32(entry, attr::kLday);
  file.sha256 = Text(entry, attr::kSha256);
  file.sha256zip = Text(entry, attr::kSha256Zip);
  return file;
}

}  // namespace qorvale::manifest
