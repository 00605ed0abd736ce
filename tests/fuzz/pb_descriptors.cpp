// pb descriptor sets as a script hands them to pb.load (from the "pb" bundle): the input is a
// serialized FileDescriptorSet. A set that loads must load again, and every message type it
// defines must give an empty message that encodes.
#include "fuzz/PbFuzz.h"

namespace {

// Enough to reach every kind of type the fuzzer builds, without one input costing seconds.
constexpr std::size_t kMaxTypesChecked = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto state = qorvale::fuzz::NewPbState();
  const std::string_view bytes = qorvale::fuzz::Text({data, size});
  if (!qorvale::fuzz::RunCheck(*state, "load_set", {bytes})) {
    return 0;
  }
  google::protobuf::FileDescriptorSet set;
  qorvale::fuzz::Check(set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())),
                       "a set that pb.load took does not parse as a descriptor set");
  const auto types = qorvale::fuzz::MessageTypes(set, true);
  for (std::size_t i = 0; i < types.size() && i < kMaxTypesChecked; ++i) {
    qorvale::fuzz::RunCheck(*state, "fresh", {types[i]});
  }
  return 0;
}
