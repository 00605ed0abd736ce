#pragma once

// The command line's own checks and messages, on top of CLI11: option values are checked
// with messages that say what is allowed, and a missing or unknown command names the
// commands there are.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <limits>
#include <string>

#include "app/ScreenCaptures.h"

namespace qorvale::app {

// A whole number in decimal from `least` to `most` ("must be at least 1 (got 0)"); `why`,
// when given, follows the upper bound to say what it is for. The text is rewritten in plain
// decimal, so that CLI11 (which would read "010" as octal and "-1" as the largest unsigned value)
// reads what was checked. Add it with Option::transform.
CLI::Validator WholeNumber(std::int64_t least,
                           std::int64_t most = std::numeric_limits<std::int64_t>::max(),
                           const std::string& why = "");

// A finite number of seconds greater than 0.
CLI::Validator PositiveSeconds();
// --screenshot FRAME:FILE (repeatable), --screenshot-every SECONDS:DIR and --window, checked
// and parsed into `options`.
void AddScreenOptions(CLI::App& command, ScreenOptions& options);

// Handles a parse error of `app`: a missing or unknown command is reported with the commands
// that there are; anything else as CLI11 reports it. Returns the exit code: 0 for --help and
// --version, `usageCode` otherwise.
int ReportParseError(CLI::App& app, const CLI::ParseError& error, int usageCode);

}  // namespace qorvale::app
