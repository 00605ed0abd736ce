#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorvale::scramble {

// The file scrambler shared by the packing tool and the readers. Bytes: byte i is
// shifted by key[i mod k], modulo 256. Text: the UTF-8 text is decoded to UTF-16 code
// units, unit i is shifted by key[i mod k] modulo 65536, and the result is encoded
// back to UTF-8. Scrambling adds the key, descrambling subtracts it.

void ScrambleBytes(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> key);
void DescrambleBytes(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> key);

std::string DescrambleText(std::string_view utf8, std::span<const std::uint8_t> key);
// None when the text would not survive the trip: the input is not valid UTF-8, or a
// shifted unit becomes an unpaired surrogate, which UTF-8 cannot carry.
std::optional<std::string> ScrambleText(std::string_view utf8, std::span<const std::uint8_t> key);

}  // namespace qorvale::scramble

namespace qorvale {
namespace platform {
class WebRequest;
}  // namespace platform

namespace core {
// De-scrambles a completed request's body with the build's key when the build stores files
// scrambled; none when the request is missing or failed. The byte variant works in place
// on the body.
std::optional<std::vector<std::uint8_t>> DecodeWWWFile(platform::WebRequest* www,
                                                       std::span<const std::uint8_t> key,
                                                       bool isText);
}  // namespace core
}  // namespace qorvale
