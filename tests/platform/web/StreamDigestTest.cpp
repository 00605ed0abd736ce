/*
 * Checks the incremental digest class against fixed hex values for SHA-256 and MD5. One table
 * drives two passes: each input goes in by a single Update, then through a second object in
 * growing slices, and both must end at the same text. The one-call SHA-256 helper is checked
 * separately on one input.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/web/StreamDigest.h"

namespace qorvale::platform {
namespace {

// Known digests, taken whole and in uneven pieces: a download arrives in chunks of any size.
TEST(StreamDigestTest, PiecesGiveTheDigestOfTheWhole) {
  const std::string million(1000000, 'a');
  const struct {
    StreamDigest::Kind kind;
    std::string bytes;
    const char* hex;
  } cases[] = {
      {StreamDigest::Kind::Sha256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {StreamDigest::Kind::Sha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {StreamDigest::Kind::Sha256, million,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {StreamDigest::Kind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {StreamDigest::Kind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    StreamDigest whole(c.kind);
    whole.Update(c.bytes);
    EXPECT_EQ(whole.Hex(), c.hex);

    StreamDigest pieces(c.kind);
    std::size_t at = 0;
    // The sizes run 1, 4, 13, 40 and so on, and substr cuts the last one short: "abc" goes in as 1
    // byte and then 2. For the empty input the loop body never runs, so Hex is asked without a
    // single Update.
    for (std::size_t size = 1; at < c.bytes.size(); size = size * 3 + 1) {
      const std::string_view piece = std::string_view(c.bytes).substr(at, size);
      pieces.Update(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
      at += piece.size();
    }
    EXPECT_EQ(pieces.Hex(), c.hex);
  }
  const std::string abc = "abc";
  EXPECT_EQ(HexOf(Sha256Of(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), 3))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qorvale::platform
