/*
 * Holds two independent checks on text, neither of which alters it. CheckRelativeName tests the
 * whole name and then its '/'-separated parts from left to right, returning the first fault, which
 * NameFaultText puts into words. IsValidUtf8 takes the shape of each sequence from SequenceOf,
 * decodes it and tests the resulting code point.
 */
#include "platform/files/SafeName.h"

#include <cstdint>

namespace qorvale::platform {

std::optional<NameFault> CheckRelativeName(std::string_view name) {
  if (name.empty()) {
    return NameFault::Empty;
  }
  // Tested before the parts, or "/a" would be reported as an empty part.
  if (name.front() == '/') {
    return NameFault::Absolute;
  }
  if (name.find('\\') != std::string_view::npos) {
    return NameFault::Backslash;
  }
  if (name.find('\0') != std::string_view::npos) {
    return NameFault::Nul;
  }
  // Each pass checks one part and drops it with its slash. For "a/" the second pass sees an empty
  // rest and reports EmptyPart.
  while (true) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part.empty()) {
      return NameFault::EmptyPart;
    }
    if (part == ".") {
      return NameFault::DotPart;
    }
    if (part == "..") {
      return NameFault::DotDotPart;
    }
    if (slash == std::string_view::npos) {
      return std::nullopt;
    }
    name.remove_prefix(slash + 1);
  }
}

const char* NameFaultText(NameFault fault) {
  switch (fault) {
    case NameFault::Empty:
      return "is empty";
    case NameFault::Absolute:
      return "is an absolute path";
    case NameFault::Backslash:
      return "holds a backslash";
    case NameFault::Nul:
      return "holds a NUL character";
    case NameFault::EmptyPart:
      return "has an empty part";
    case NameFault::DotPart:
      return "has a '.' part";
    case NameFault::DotDotPart:
      return "has a '..' part";
  }
  return "is not a plain relative name";
}

namespace {

// The shape of a sequence that starts with `lead`: its length, the payload bits of the lead
// byte, and the least code point it may carry (smaller ones are overlong). Length 0: `lead`
// cannot start a sequence.
struct Sequence {
  std::size_t length;
  std::uint32_t bits;
  std::uint32_t least;
};

// The leading one bits of the byte give the length: 0xC3 is 110 00011, so two bytes with payload
// 3. Continuation bytes and 0xF8 upwards match no mask.
Sequence SequenceOf(std::uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) {
    return {2, lead & 0x1Fu, 0x80};
  }
  if ((lead & 0xF0) == 0xE0) {
    return {3, lead & 0x0Fu, 0x800};
  }
  if ((lead & 0xF8) == 0xF0) {
    return {4, lead & 0x07u, 0x10000};
  }
  return {0, 0, 0};
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const Sequence sequence = SequenceOf(lead);
    // Checking the bytes left first keeps text[i + k] within bounds.
    if (sequence.length == 0 || text.size() - i < sequence.length) {
      return false;
    }
    std::uint32_t code = sequence.bits;
    for (std::size_t k = 1; k < sequence.length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3Fu);
    }
    // 0xC0 0x80 decodes to 0, below its least value 0x80, and fails as overlong. Four bytes can
    // carry more than 0x10FFFF, hence the upper bound.
    if (code < sequence.least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += sequence.length;
  }
  return true;
}

}  // namespace qorvale::platform
