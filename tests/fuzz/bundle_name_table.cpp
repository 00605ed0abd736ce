// The bundle-name table ("abcode.txt"): the input is its text, one "name,coded name" line per
// built-in file. Every coded name that is kept becomes a path below the built-in folder, so it
// must not lead out of that folder.
#include "fuzz/FuzzDevice.h"
#include "resources/HotResManager.h"

namespace {

bool StaysInside(std::string_view name) {
  if (name.empty() || name.front() == '/') {
    return false;
  }
  for (const auto& part : std::filesystem::path(name)) {
    if (part == "..") {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qorvale::fuzz::Device device;
  device.NewBoot().ReadBundleNameTable(std::string(qorvale::fuzz::Text({data, size})));
  for (const auto& [name, coded] : qorvale::HotResManager::abcodes_()) {
    qorvale::fuzz::Check(StaysInside(coded), "the table maps \"" + name + "\" to \"" + coded +
                                                 "\", which leads out of the built-in folder");
    qorvale::fuzz::Check(qorvale::HotResManager::DecodeStreamingAssetsFileName(name) == coded,
                         "a name's coded name is not the one the table gave");
  }
  return 0;
}
