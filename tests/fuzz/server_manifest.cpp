// The server manifest: the input is the XML an update server sends. It is read into the
// catalogue as a start reads it (root attributes, then the entries), the plan counts what is
// to be downloaded and the download tip shows it. What the server says must never harm the
// device, so every entry that reaches the catalogue is held to it:
//   - its name is a plain relative path that names none of the shell's own files in the
//     persistent folder (any case), and a NUL written as a character reference refuses
//     the entry instead of cutting its name short;
//   - its sizes and its unpack order are not negative;
// and the display factor is a finite positive number whose product with the download total
// still fits the integer the tip converts it to.
#include <cmath>
#include <set>
#include <vector>

#include "fuzz/FuzzDevice.h"
#include "resources/HotResManager.h"
#include "update/ManifestXml.h"

namespace {

using qorvale::Bootstrap;
using qorvale::HotResManager;
using qorvale::fuzz::Check;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

// The shell's own state in the persistent folder: the stored settings with SQLite's journal
// files, the log file, the persistent manifest and its temporary and set-aside copies, the
// web image cache, and the temporary names of files being written.
bool NamesShellState(std::string_view name) {
  const std::string lower = Lower(name);
  const std::string first = lower.substr(0, lower.find('/'));
  for (const char* own : {"settings.db", "settings.db-journal", "settings.db-wal",
                          "settings.db-shm", "log.html", "version.xml", "hotdownload"}) {
    if (first == own) {
      return true;
    }
  }
  const std::string last = lower.substr(lower.rfind('/') + 1);
  return first.starts_with("version.xml.") || last.ends_with(".download") ||
         last.ends_with(".tmp") || last.find(".part-") != std::string::npos;
}

// A character reference to NUL ("&#0;", "&#x00;") in a raw attribute value.
bool HoldsNulReference(std::string_view raw) {
  for (std::size_t at = raw.find("&#"); at != std::string_view::npos; at = raw.find("&#", at + 2)) {
    std::size_t i = at + 2;
    if (i < raw.size() && (raw[i] == 'x' || raw[i] == 'X')) {
      ++i;
    }
    const std::size_t digits = i;
    while (i < raw.size() && raw[i] == '0') {
      ++i;
    }
    if (i > digits && i < raw.size() && raw[i] == ';') {
      return true;
    }
  }
  return false;
}

// Names that only an entry whose name holds a NUL reference gives (the reader cut them
// short); names that a clean entry gives as well may be in the catalogue.
std::set<std::string> CutNames(std::span<const std::uint8_t> text, const pugi::xml_node& root) {
  pugi::xml_document raw;
  if (!raw.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_escapes)) {
    return {};
  }
  std::set<std::string> cut;
  std::set<std::string> clean;
  pugi::xml_node rawEntry = raw.child("root").first_child();
  for (pugi::xml_node entry = root.first_child(); entry && rawEntry;
       entry = entry.next_sibling(), rawEntry = rawEntry.next_sibling()) {
    const std::string name = entry.attribute("name").value();
    (HoldsNulReference(rawEntry.attribute("name").value()) ? cut : clean).insert(name);
  }
  for (const std::string& name : clean) {
    cut.erase(name);
  }
  return cut;
}

void CheckEntries(const std::set<std::string>& cutNames) {
  for (const auto& item : HotResManager::items_().inOrder()) {
    const std::string& name = item->name;
    Check(qorvale::fuzz::PlainRelativeName(name),
          "the catalogue holds a name that is not a plain relative path: \"" + name + "\"");
    Check(!NamesShellState(name),
          "the catalogue holds a name of the shell's own files: \"" + name + "\"");
    Check(!cutNames.contains(name),
          "an entry whose name holds a NUL reference is in the catalogue as \"" + name + "\"");
    Check(item->size >= 0 && item->zipsize >= 0,
          "the catalogue holds a negative size for \"" + name + "\"");
    Check(item->zipType >= 0, "the catalogue holds a negative unpack order for \"" + name + "\"");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The names a plain parse cuts short are the oracle; the shell reads the document as its
  // fetch loads it.
  const std::span<const std::uint8_t> text{data, size};
  pugi::xml_document plain;
  pugi::xml_document doc;
  std::vector<qorvale::manifest::NulEntry> removed;
  if (!plain.load_buffer(data, size) || !plain.child("root") ||
      !qorvale::manifest::LoadManifest(doc, text, removed)) {
    return 0;
  }
  qorvale::fuzz::Device device;
  Bootstrap& boot = device.NewBoot();
  boot.ReadServerRoot(doc.child("root"));
  CheckEntries(CutNames(text, plain.child("root")));

  boot.BuildPlan();
  const double rate = HotResManager::nDownloadShowRate();
  Check(std::isfinite(rate) && rate > 0, "the display factor is not a finite positive number");
  Check(static_cast<double>(boot.files_totalSize) * rate < 0x1p63,
        "the displayed download total overflows");
  boot.TipsRatio(static_cast<std::int32_t>(Bootstrap::RatioType::DownloadFile), 0,
                 boot.files_totalSize);
  return 0;
}
