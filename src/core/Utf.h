#pragma once

#include <string>
#include <string_view>

namespace qorvale {

// UTF-8 <-> UTF-16 as the engine's text decoding does it: an invalid UTF-8 sequence
// becomes U+FFFD, and on the way back an unpaired surrogate becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace qorvale
