#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace qorvale::app {

struct NewOptions {
  std::filesystem::path folder;
  std::string server = "127.0.0.1:8080";  // the update host the game is served from
};

// Exit codes of `qorvale new`.
enum NewExitCode : int {
  kNewOk = 0,
  kNewFailed = 1,  // the folder holds files already, or cannot be written
  kNewUsage = 2,   // bad command line
};

// `qorvale new DIR`: a minimal game in DIR that packs and runs as it is: its main script in
// a bundle source tree, the rules that pack it for the update host, a development
// configuration that reads the scripts from the tree, and a README with the commands. DIR
// must be missing or empty; nothing is overwritten.
int RunNew(const NewOptions& options, std::ostream& out, std::ostream& err);

}  // namespace qorvale::app
