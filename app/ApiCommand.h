#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace qorvale::app {

struct ApiOptions {
  std::string format = "text";                  // text, markdown or luals
  std::optional<std::filesystem::path> output;  // standard output when none
};

// What `qorvale api --help` says about the exit codes.
inline constexpr const char* kApiExitCodes =
    "Exit codes: 0 written, 1 the output file cannot be written (an existing one is kept), "
    "2 bad command line.";

// `qorvale api`: builds a script state with every script-visible class, as `qorvale run`
// does, on a throwaway runtime that never updates or runs a frame, and writes its surface in
// the chosen format. Types and members come in registration order.
int RunApi(const ApiOptions& options, std::ostream& out, std::ostream& err);

}  // namespace qorvale::app
