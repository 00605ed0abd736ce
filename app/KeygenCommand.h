#pragma once

#include <filesystem>
#include <ostream>

namespace qorvale::app {

// Exit codes of `qorvale keygen`.
enum KeygenExitCode : int {
  kKeygenOk = 0,
  kKeygenFailed = 1,  // a file already exists, or cannot be written; nothing was replaced
};

// `qorvale keygen OUT`: a new Ed25519 key pair in OUT (private, mode 0600) and OUT.pub.
// Prints the key id and the build settings line that trusts the key on `out`; errors on
// `err`.
int RunKeygen(const std::filesystem::path& privateFile, std::ostream& out, std::ostream& err);

}  // namespace qorvale::app
