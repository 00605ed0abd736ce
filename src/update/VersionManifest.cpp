// The version manifests: reading the server, built-in and persistent copies, and keeping
// the persistent one up to date.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <sstream>

#include "core/GameGlobal.h"
#include "core/LogGate.h"
#include "platform/files/AtomicFile.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Runtime.h"
#include "update/ManifestModel.h"
#include "update/ManifestText.h"
#include "update/ShellFiles.h"
#include "update/UpdateState.h"
#include "update/VersionCheck.h"

namespace qorvale::update {

namespace {

using Item = HotResManager::Item;
namespace attr = manifest::attr;

std::filesystem::path PersistentFile(const std::string& name) {
  return Runtime::Current().config().persistentDataPath / name;
}

// The name is used as a file name in the persistent folder; refuse ones that escape it or
// that would overwrite what the shell keeps there (a downloaded "settings.db" would stop
// every later start).
bool SafeName(const std::string& name, const char* manifest) {
  std::optional<std::string> reason = manifest::UnsafeNameReason(name);
  // Asked only when the first check found nothing, so its reason is not overwritten in the log.
  if (!reason && update::NamesShellFile(name)) {
    reason = "name of the shell's own file";
  }
  if (reason) {
    core::LogError(std::string(manifest) + " entry refused (" + *reason + "): \"" + name + "\"");
    return false;
  }
  return true;
}

// One pass over the attributes: a server manifest has tens of thousands of entries.
struct ServerEntry {
  bool isPackage = false;
  const char* overlongDigest = nullptr;  // the attribute, when a digest is too long to be one
  const char* negative = nullptr;        // the size or order attribute that is below 0
  // These pointers lead into the parsed document's own text and hold only while it lives. The
  // empty defaults make a missing attribute read as text without a number.
  const char* packageVer = "";
  const char* packageUrl = "";
  const char* lday = "";
};

// Attribute names come without a length; comparing in place saves measuring each one.
template <std::size_t N>
bool NameIs(const char* name, const char (&expected)[N]) {
  // N counts the closing zero, so the loop compares only the letters. A shorter name differs at
  // its own closing zero and is not read past it; a longer one fails the last test.
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (*name++ != expected[i]) {
      return false;
    }
  }
  return *name == '\0';
}

// Missing or malformed numbers become 0. Where that must be told apart from a real 0, the callers
// parse the raw text themselves.
std::int32_t Number(const char* value) {
  return manifest::ParseInt32(value).value_or(0);
}

void ReadDigest(const char* name, const char* value, DigestText& digest, ServerEntry& read) {
  const std::string_view text = value;
  // Checked before the assignment because the digest has a fixed capacity. The attribute's name is
  // kept so that ReadServerEntries can refuse the entry once its name is known too, as attributes
  // may come in any order.
  if (text.size() > DigestText::kCapacity) {
    read.overlongDigest = name;
    return;
  }
  digest = text;
}

// Any other length is no SHA-256; a download then finds none to match.
std::optional<std::array<char, 64>> Sha256Text(const char* value) {
  std::array<char, 64> text{};
  if (std::char_traits<char>::length(value) != text.size()) {
    return std::nullopt;
  }
  std::copy_n(value, text.size(), text.begin());
  return text;
}

// Names that share a first letter are told apart within its case.
void ReadServerAttribute(const char* name, const char* value, Item& item, ServerEntry& read) {
  // Two cases with the same letter do not compile, so a new attribute whose first letter is
  // already used must join that letter's case.
  switch (name[0]) {
    case attr::kName[0]:
      if (NameIs(name, attr::kName)) {
        item.name = value;
      }
      break;
    case attr::kType[0]:
      if (NameIs(name, attr::kType)) {
        item.type = value;
        read.isPackage = item.type == manifest::kPackageType;
      }
      break;
    case attr::kVer[0]:
      if (NameIs(name, attr::kVer)) {
        item.ver = Number(value);
        // The raw text is kept beside the number because a package entry with an unreadable
        // version must be ignored, not taken as version 0.
        read.packageVer = value;
      }
      break;
    case attr::kPack[0]:
      if (NameIs(name, attr::kPack)) {
        item.pack = Number(value);
      }
      break;
    case attr::kSize[0]:
      if (NameIs(name, attr::kSize)) {
        item.size = Number(value);
      } else if (NameIs(name, attr::kSha256)) {
        item.sha256 = Sha256Text(value);
      } else if (NameIs(name, attr::kSha256Zip)) {
        item.sha256zip = Sha256Text(value);
      }
      break;
    case attr::kZip[0]:
      if (NameIs(name, attr::kZip)) {
        item.zipType = Number(value);
      } else if (NameIs(name, attr::kZipSize)) {
        item.zipsize = Number(value);
      }
      break;
    case attr::kMd5[0]:
      if (NameIs(name, attr::kMd5)) {
        ReadDigest(name, value, item.md5, read);
      } else if (NameIs(name, attr::kMd5Zip)) {
        ReadDigest(name, value, item.md5zip, read);
      }
      break;
    case attr::kUrl[0]:
      if (NameIs(name, attr::kUrl)) {
        read.packageUrl = value;
      }
      break;
    case attr::kLday[0]:
      if (NameIs(name, attr::kLday)) {
        read.lday = value;
      }
      break;
    default:
      break;
  }
}

ServerEntry ReadServerEntry(const pugi::xml_node& entry, Item& item) {
  ServerEntry read;
  for (pugi::xml_attribute a = entry.first_attribute(); a; a = a.next_attribute()) {
    ReadServerAttribute(a.name(), a.value(), item, read);
  }
  // Tested before the size is replaced below; otherwise a negative zipped size would be reported
  // under the wrong attribute. Only the first negative one found is named.
  read.negative = item.zipType < 0   ? attr::kZip
                  : item.size < 0    ? attr::kSize
                  : item.zipsize < 0 ? attr::kZipSize
                                     : nullptr;
  // An entry with an unpack order counts by its archive's size from here on: size 900, zipped size
  // 300 and order 2 leave item.size at 300. The totals in GetUnZipFileOrderSize are therefore
  // archive sizes.
  if (item.zipType > 0) {
    item.size = item.zipsize;
  }
  return read;
}

void SetEntryAttributes(pugi::xml_node element, const Item& it) {
  // Overwrites an attribute that is there and appends one that is not, so saving the same entry
  // again does not repeat attributes.
  const auto set = [&](const char* name, const std::string& value) {
    pugi::xml_attribute attribute = element.attribute(name);
    (attribute ? attribute : element.append_attribute(name)).set_value(value.c_str());
  };
  set(attr::kVer, std::to_string(it.ver));
  set(attr::kMd5, it.md5.str());
  set(attr::kPack, std::to_string(it.pack));
  set(attr::kZipDone, it.zipStatus == HotResManager::eZipStatus::eZipStatus_Finish ? "1" : "0");
}

}  // namespace

// Reads each element into a new item, sets package entries aside, refuses bad names, digests and
// sizes, and adds the rest to the catalogue. A refused entry is logged and skipped; the others are
// still read.
void VersionCheck::ReadServerEntries(const pugi::xml_node& root, std::int64_t firstStartDays) {
  auto& catalogue = HotResManager::items_();
  const auto children = root.children();
  // An upper bound, as the children also include nodes that are not elements and entries refused
  // below.
  catalogue.Reserve(catalogue.size() +
                    static_cast<std::size_t>(std::distance(children.begin(), children.end())));
  for (const pugi::xml_node& entry : children) {
    if (entry.type() != pugi::node_element) {
      continue;
    }
    auto shared = std::make_shared<Item>();
    Item& item = *shared;
    const ServerEntry read = ReadServerEntry(entry, item);
    // Handled before the name check because package entries do not enter the catalogue. One with
    // another name or an unreadable version leaves the remote version and address as they were.
    if (read.isPackage) {
      const auto ver = manifest::ParseInt32(read.packageVer);
      if (item.name == GameGlobal::packName && ver) {
        m_curRemoteMainVer = *ver;
        m_remotePackUrl = read.packageUrl;
      }
      continue;
    }
    if (!SafeName(item.name, "server manifest")) {
      continue;
    }
    if (read.overlongDigest != nullptr) {
      core::LogError(
          fmt::format("server manifest entry refused ({} longer than {} characters): \"{}\"",
                      read.overlongDigest, DigestText::kCapacity, item.name));
      continue;
    }
    if (read.negative != nullptr) {
      core::LogError(fmt::format("server manifest entry refused (negative {}): \"{}\"",
                                 read.negative, item.name));
      continue;
    }
    // A repeated name stops here, so the second entry cannot switch on its pack either.
    if (!catalogue.Add(shared)) {
      core::LogError("server manifest names \"" + item.name + "\" twice; the first entry is kept");
      continue;
    }
    const std::int32_t pack = item.pack;
    const auto lday = manifest::ParseInt32(read.lday);
    // With lday 3 the pack stays off at firstStartDays 2 and is switched on at 3. A missing,
    // malformed, zero or negative lday switches nothing on.
    if (lday && *lday > 0 && firstStartDays >= *lday && !HotResManager::IsUsePack(pack)) {
      HotResManager::SetUsePack(pack);
    }
  }
}

// Fills the versions of the built-in copies and returns the package's own version. If several
// entries carry the package name the last one counts, and an unreadable version there gives none.
std::optional<std::int32_t> VersionCheck::ReadBuiltinEntries(const pugi::xml_node& root) {
  std::optional<std::int32_t> installedVersion;
  for (const pugi::xml_node& entry : root.children()) {
    if (entry.type() != pugi::node_element) {
      continue;
    }
    const std::string name = entry.attribute(attr::kName).value();
    if (manifest::IsPackageEntry(entry)) {
      if (name == GameGlobal::packName) {
        installedVersion = manifest::ParseInt32(entry.attribute(attr::kVer).value());
      }
      continue;
    }
    const auto ver = manifest::ParseInt32(entry.attribute(attr::kVer).value());
    const auto pack = manifest::ParseInt32(entry.attribute(attr::kPack).value());
    if (!ver || !pack) {
      core::LogError("built-in manifest entry \"" + name +
                     "\" has no integral ver and pack; it is ignored");
      continue;
    }
    // Entries of pack 1 are recorded as version 0 whatever they state: version 7 is stored as 7
    // for pack 0 but as 0 for pack 1.
    state_.items_streamingassets_[name] = *pack == 1 ? 0 : *ver;
  }
  return installedVersion;
}

// Loads the record of the copies in place and indexes it by name. A missing, empty or broken file
// leads to a new document with only a root, so SaveVersion has somewhere to append.
void VersionCheck::LoadVersionUnderPersistantDataPath(const std::string& name) {
  const std::filesystem::path file = PersistentFile(name);
  std::error_code ec;
  if (std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) > 0) {
    auto doc = std::make_unique<pugi::xml_document>();
    const pugi::xml_parse_result parsed = doc->load_file(file.c_str());
    // Without its root element every record would be appended to nothing and lost.
    const char* fault = !parsed                             ? parsed.description()
                        : !doc->child(manifest::xml::kRoot) ? "no root element"
                                                            : nullptr;
    if (fault == nullptr) {
      state_.doc_ = std::move(doc);
    } else {
      // Keep the broken file for inspection; its files are downloaded again.
      const auto aside = file.string() + ".corrupt-" + std::to_string(platform::FileTimeNow());
      std::filesystem::rename(file, aside, ec);
      core::LogError("persistent " + name + " does not parse (" + fault + "); moved to " + aside +
                     " and started anew");
    }
  }
  if (state_.doc_) {
    for (pugi::xml_node element : state_.doc_->child(manifest::xml::kRoot).children()) {
      const std::string entryName = element.attribute(attr::kName).value();
      const auto ver = manifest::ParseInt32(element.attribute(attr::kVer).value());
      // The first usable element for a name counts and later ones are skipped. Reading attributes
      // before testing the node type is harmless, because pugixml gives empty text for nodes
      // without any.
      if (element.type() != pugi::node_element || !ver || state_.docMap.contains(entryName)) {
        continue;
      }
      state_.items_persistantdatapath_[entryName] = *ver;
      // The stored node is a handle into doc_, not a copy. It is valid only while that document
      // lives, so replacing doc_ means rebuilding docMap.
      state_.docMap[entryName] = element;
      state_.items_persistantdatapath_ziptype[entryName] =
          manifest::ParseInt32(element.attribute(attr::kZipDone).value()).value_or(0);
    }
    return;
  }
  state_.doc_ = std::make_unique<pugi::xml_document>();
  state_.doc_->append_child(manifest::xml::kRoot);
}

// Changes only the document in memory; nothing reaches the disk until one of the save methods
// runs. A known name is updated in its existing element, found through docMap without searching
// the document.
void UpdateState::SaveVersion(const std::string& name, const HotResManager::Item& it) {
  if (!doc_) {
    core::LogError("persistentDataPath/version.xml failed to open");
    return;
  }
  if (const auto found = docMap.find(name); found != docMap.end()) {
    SetEntryAttributes(found->second, it);
    return;
  }
  pugi::xml_node element = doc_->child(manifest::xml::kRoot).append_child(manifest::xml::kFile);
  element.append_attribute(attr::kName).set_value(name.c_str());
  SetEntryAttributes(element, it);
  // Indexed at once, so the next save of this name updates the element instead of appending a
  // second one.
  docMap[name] = element;
}

void UpdateState::SavePersistentManifest() {
  SavePersistentManifestInBackground();
  // Waits even when there is no document to submit, so earlier background saves are still finished
  // on return.
  manifestWriter.Wait();
}

void UpdateState::SavePersistentManifestInBackground() {
  if (!doc_) {
    return;
  }
  std::ostringstream text;
  // The document is turned into text on the calling thread, so the writer's thread does not touch
  // doc_ and SaveVersion may go on changing it.
  doc_->save(text, "  ");
  manifestWriter.Submit(PersistentFile(GameGlobal::versionFileName), std::move(text).str());
}

}  // namespace qorvale::update
