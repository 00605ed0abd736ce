// pb payloads as the game server sends them to scripts: the first byte chooses one of the
// message types of the fixture protocol (descriptors.pb beside this file, in name order), the
// rest is the payload. What decodes must survive a re-encode unchanged.
//
// The entry types protoc makes for map fields are left out: they are the wire form of one map
// element, which libprotobuf always writes with both fields, so an entry decoded without its
// value comes back with an empty one. Scripts name the message that holds the map.
//
// Each input gets a script state of its own. A state kept across inputs would hide its pool
// from the leak checker: the pool is reached only through LuaJIT's own allocator, which the
// checker does not scan, so every message type's first use would be reported as a leak.
#include <algorithm>

#include "fuzz/PbFuzz.h"

namespace {

struct Protocol {
  Protocol() : descriptors(qorvale::fuzz::ReadFile(QORVALE_FUZZ_DATA "/descriptors.pb")) {
    const std::string_view bytes = qorvale::fuzz::Text(descriptors);
    google::protobuf::FileDescriptorSet parsed;
    qorvale::fuzz::Check(parsed.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())),
                         "descriptors.pb is no descriptor set");
    types = qorvale::fuzz::MessageTypes(parsed, false);
    std::sort(types.begin(), types.end());
    qorvale::fuzz::Check(!types.empty(), "descriptors.pb defines no message type");
  }
  qorvale::fuzz::Bytes descriptors;
  std::vector<std::string> types;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Protocol protocol;
  qorvale::fuzz::Input input(data, size);
  const std::string& type = protocol.types[input.Byte() % protocol.types.size()];
  const auto state = qorvale::fuzz::NewPbState();
  qorvale::fuzz::Check(
      qorvale::fuzz::RunCheck(*state, "load_set", {qorvale::fuzz::Text(protocol.descriptors)}),
      "descriptors.pb does not load");
  qorvale::fuzz::RunCheck(*state, "roundtrip", {type, qorvale::fuzz::Text(input.Rest())});
  return 0;
}
