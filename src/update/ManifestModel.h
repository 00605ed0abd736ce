#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace qorvale::manifest {

// The element and attribute names of the version manifests (server, built-in and persistent),
// shared by the shell's readers and the content packer. NUL-terminated arrays, so that they
// serve both as XML names and for comparing names in place.
namespace xml {
inline constexpr char kRoot[] = "root";
inline constexpr char kFile[] = "file";
}  // namespace xml

namespace attr {
// The root element of the server manifest.
inline constexpr char kUrl[] = "url";
inline constexpr char kUrl2[] = "url2";
inline constexpr char kUrl3[] = "url3";
inline constexpr char kVersionUrl[] = "versionurl";
inline constexpr char kDownShowSize[] = "downshowsize";
inline constexpr char kNeedSpace[] = "needspace";
inline constexpr char kNeedRam[] = "needram";
// The root and every entry.
inline constexpr char kVer[] = "ver";
// Entries.
inline constexpr char kName[] = "name";
inline constexpr char kType[] = "type";
inline constexpr char kPack[] = "pack";
inline constexpr char kZip[] = "zip";
inline constexpr char kMd5[] = "md5";
inline constexpr char kSize[] = "size";
inline constexpr char kMd5Zip[] = "md5zip";
inline constexpr char kZipSize[] = "zipsize";
inline constexpr char kLday[] = "lday";
// Entries of a signed server manifest: what the signature vouches for, written after the
// attributes older readers know, which skip them.
inline constexpr char kSha256[] = "sha256";
inline constexpr char kSha256Zip[] = "sha256zip";
// Persistent manifest entries only: whether the archive has been unpacked.
inline constexpr char kZipDone[] = "zipDone";
}  // namespace attr

// The `type` of the installation package entry.
inline constexpr char kPackageType[] = "channel";

// Root attributes; unset ones are not written.
struct RootAttributes {
  std::optional<std::int32_t> ver;
  std::optional<std::string> url;
  std::optional<std::string> url2;
  std::optional<std::string> url3;
  std::optional<std::string> versionurl;
  std::optional<double> downshowsize;
  std::optional<std::int64_t> needspace;
  std::optional<std::int64_t> needram;
  bool operator==(const RootAttributes&) const = default;
};

// The installation package entry (`type="channel"`).
struct PackageEntry {
  std::string name;
  std::int32_t ver = 0;
  std::optional<std::string> url;  // server manifest only
};

// A file entry; unset attributes are not written, and read as unset when missing or not
// integral.
struct FileEntry {
  std::string name;
  std::optional<std::string> type;
  std::optional<std::int32_t> pack;
  std::optional<std::int32_t> zip;
  std::optional<std::string> md5;
  std::optional<std::int64_t> size;
  std::optional<std::string> md5zip;
  std::optional<std::int64_t> zipsize;
  std::optional<std::int32_t> ver;
  std::optional<std::int32_t> lday;
  std::optional<std::string> sha256;
  std::optional<std::string> sha256zip;
  bool operator==(const FileEntry&) const = default;
};

struct Manifest {
  RootAttributes root;
  std::optional<PackageEntry> package;  // written first
  std::vector<FileEntry> files;
};

// The manifest as an XML document: UTF-8, two-space indents, attributes in a fixed order.
std::string WriteManifest(const Manifest& manifest);

// Whether an entry is the installation package entry.
bool IsPackageEntry(const pugi::xml_node& entry);
RootAttributes ReadRootAttributes(const pugi::xml_node& root);
// A file entry by attribute lookup: for the smaller manifests; the server manifest's reader
// takes its entries' attributes in one pass instead.
FileEntry ReadFileEntry(const pugi::xml_node& entry);

}  // namespace qorvale::manifest
