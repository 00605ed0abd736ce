#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qorvale {

namespace core {

// Gated log lines to the engine log: nothing is written while the build stores files
// scrambled and ZoneChannel is non-zero. Safe from any thread.
void Log(const std::string& message);
void LogWarning(const std::string& message);
void LogError(const std::string& message);
// Formats with numbered placeholders: "{0} of {1}"; "{{" and "}}" are literal braces.
void LogFormat(std::string_view format, std::span<const std::string> args);
void LogWarningFormat(std::string_view format, std::span<const std::string> args);
void LogErrorFormat(std::string_view format, std::span<const std::string> args);

}  // namespace core

// Replaces numbered placeholders "{n}" with args[n]; throws std::invalid_argument for a
// malformed format or a placeholder without an argument.
std::string FormatNumbered(std::string_view format, std::span<const std::string> args);

}  // namespace qorvale
