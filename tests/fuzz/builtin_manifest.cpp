// The built-in manifest: the input is the XML of the installed package's manifest (after
// de-scrambling). It is read as a start reads it, for the installed main version and the
// versions of the built-in files.
#include "fuzz/FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pugi::xml_document doc;
  if (!doc.load_buffer(data, size) || !doc.child("root")) {
    return 0;
  }
  qorvale::fuzz::Device device;
  qorvale::Bootstrap& boot = device.NewBoot();
  const auto installed = boot.ReadBuiltinEntries(doc.child("root"));
  // Read again, the same manifest gives the same answers: nothing of the first read leaks.
  const auto versions = boot.items_streamingassets_;
  qorvale::fuzz::Check(boot.ReadBuiltinEntries(doc.child("root")) == installed &&
                           boot.items_streamingassets_ == versions,
                       "reading the built-in manifest twice gives different answers");
  return 0;
}
