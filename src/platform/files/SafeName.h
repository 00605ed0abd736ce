#pragma once

#include <optional>
#include <string_view>

namespace qorvale::platform {

// Why a '/'-separated name cannot be used as a path below a folder. Outside input (catalogue
// names, script arguments, bundle entries) becomes file names, and a name must never reach a
// file outside its folder or one that the name does not spell out.
enum class NameFault {
  Empty,       // ""
  Absolute,    // "/a"
  Backslash,   // "a\b": a separator on other systems, never part of a plain name
  Nul,         // "a\0b": the system would see only "a"
  EmptyPart,   // "a//b", "a/", "/": names that differ yet reach the same file
  DotPart,     // "./a", "a/.": the same
  DotDotPart,  // "../a", "a/../b": climbs out ("a..b" is a plain name)
};

// The fault of `name`, or none when it is a plain relative name.
std::optional<NameFault> CheckRelativeName(std::string_view name);

// A short English phrase ("has a '..' part") for messages that have no wording of their own.
const char* NameFaultText(NameFault fault);

// Whether `text` is well-formed UTF-8: no stray continuation bytes, truncated or overlong
// sequences, surrogates or code points above U+10FFFF.
bool IsValidUtf8(std::string_view text);

}  // namespace qorvale::platform
