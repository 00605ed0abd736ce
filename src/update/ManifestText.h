#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorvale::manifest {

// Integers as the manifests write them: optional sign, decimal digits, surrounding
// blanks allowed; anything else, or a value out of range, is none.
std::optional<std::int32_t> ParseInt32(std::string_view text);
// The same for a NUL-terminated text, such as an XML attribute value, without measuring it.
std::optional<std::int32_t> ParseInt32(const char* text);
std::optional<std::int64_t> ParseInt64(std::string_view text);
// A decimal number ("1.5"); none when unreadable or not finite ("inf", "nan").
std::optional<double> ParseDecimal(std::string_view text);

// The factor applied to the byte counts shown to the user is greater than 0 and at most
// this; any other factor, from a manifest or a script, counts as 1.
inline constexpr double kMaxDisplayFactor = 1000;
double UsableDisplayFactor(double factor);
// The manifest's `downshowsize`: a usable factor, else 1.
double ReadDisplayFactor(std::string_view text);
// `bytes` as shown: times the usable factor, fraction cut off, held within the int64 range.
std::int64_t ShownBytes(std::int64_t bytes, double factor);

// A catalogue name is downloaded code's table of contents and becomes a file name in
// the persistent folder: it must be a plain relative name, with no empty, "." or ".." part
// ("a..b" is plain). Returns the reason when not.
std::optional<std::string> UnsafeNameReason(std::string_view name);

// Whole days since the first start (stored as a file time), fraction cut off.
std::int64_t FirstStartAgeDays(const std::string& firstGameTime, std::int64_t nowFileTime);

}  // namespace qorvale::manifest
