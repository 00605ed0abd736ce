/*
 * Shifts bytes or UTF-16 units by a repeating key, and undoes that shift on downloaded bodies.
 * Both directions of the text form go through ShiftUnits, where the sign tells them apart.
 * DecodeWWWFile chooses the byte or text form, and ignores the key while needMix is off.
 */
#include "core/Scramble.h"

#include <stdexcept>

#include "core/GameGlobal.h"
#include "core/Utf.h"
#include "platform/web/WebRequest.h"

namespace qorvale::scramble {

namespace {

// The shift loops take i % key.size(), which would divide by zero for an empty key.
void RequireKey(std::span<const std::uint8_t> key) {
  if (key.empty()) {
    throw std::invalid_argument("the scramble key is empty");
  }
}

std::u16string ShiftUnits(std::string_view utf8, std::span<const std::uint8_t> key, int sign) {
  RequireKey(key);
  std::u16string units = Utf8ToUtf16(utf8);
  for (std::size_t i = 0; i < units.size(); ++i) {
    // The cast wraps modulo 65536: 5 - 10 becomes 65531, and adding 10 again gives 5. The key
    // advances per unit, so a two-byte UTF-8 character uses one key byte.
    units[i] = static_cast<char16_t>(units[i] + sign * key[i % key.size()]);
  }
  return units;
}

}  // namespace

void ScrambleBytes(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> key) {
  RequireKey(key);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] + key[i % key.size()]);
  }
}

void DescrambleBytes(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> key) {
  RequireKey(key);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] - key[i % key.size()]);
  }
}

std::string DescrambleText(std::string_view utf8, std::span<const std::uint8_t> key) {
  return Utf16ToUtf8(ShiftUnits(utf8, key, -1));
}

std::optional<std::string> ScrambleText(std::string_view utf8, std::span<const std::uint8_t> key) {
  if (Utf16ToUtf8(Utf8ToUtf16(utf8)) != utf8) {
    return std::nullopt;
  }
  const std::u16string shifted = ShiftUnits(utf8, key, +1);
  std::string encoded = Utf16ToUtf8(shifted);
  // Catches a lone surrogate: 0xD7FF shifted by 1 is 0xD800, which does not come back from UTF-8
  // as the same unit.
  if (Utf8ToUtf16(encoded) != shifted) {
    return std::nullopt;
  }
  return encoded;
}

}  // namespace qorvale::scramble

namespace qorvale::core {

std::optional<std::vector<std::uint8_t>> DecodeWWWFile(platform::WebRequest* www,
                                                       std::span<const std::uint8_t> key,
                                                       bool isText) {
  if (www == nullptr || !www->error().empty()) {
    return std::nullopt;
  }
  if (!GameGlobal::needMix()) {
    return www->bytes();
  }
  if (!isText) {
    // This changes the request's own body, so a second call on the same request would subtract the
    // key again.
    scramble::DescrambleBytes(www->bytes(), key);
    return www->bytes();
  }
  const std::string text = scramble::DescrambleText(www->text(), key);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace qorvale::core
