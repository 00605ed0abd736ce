// The persistent manifest: the input is the "version.xml" found in the persistent folder at
// start, whatever an earlier run, a crash or a full disk left there. It is read as a start
// reads it; then one entry is updated and one added, the manifest is saved, and a second
// start must read back exactly what the first one holds.
#include "fuzz/FuzzDevice.h"

namespace {

using qorvale::Bootstrap;
using qorvale::HotResManager;
using Versions = std::unordered_map<std::string, std::int32_t>;

HotResManager::Item Downloaded(const std::string& name, std::int32_t ver) {
  HotResManager::Item item;
  item.name = name;
  item.ver = ver;
  item.pack = 3;
  item.md5 = "0123456789abcdef0123456789abcdef";
  item.zipStatus = HotResManager::eZipStatus::eZipStatus_Finish;
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qorvale::fuzz::Device device;
  qorvale::fuzz::WriteFile(device.persistent() / "version.xml", {data, size});
  Bootstrap& first = device.NewBoot();
  first.LoadVersionUnderPersistantDataPath("version.xml");
  qorvale::fuzz::Check(first.doc_ != nullptr, "no persistent manifest in memory after reading");

  Versions versions = first.items_persistantdatapath_;
  Versions unpacked = first.items_persistantdatapath_ziptype;
  std::vector<std::string> changed{"added.bin"};
  if (!first.docMap.empty()) {
    changed.push_back(first.docMap.begin()->first);
  }
  for (const std::string& name : changed) {
    first.SaveVersion(name, Downloaded(name, 7));
    versions[name] = 7;
    unpacked[name] = 1;
  }
  first.SavePersistentManifest();

  Bootstrap& second = device.NewBoot();
  second.LoadVersionUnderPersistantDataPath("version.xml");
  qorvale::fuzz::Check(second.items_persistantdatapath_ == versions &&
                           second.items_persistantdatapath_ziptype == unpacked,
                       "the saved persistent manifest reads back other versions or unpack marks");
  return 0;
}
