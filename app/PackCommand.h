#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace qorvale::app {

struct PackOptions {
  // Empty: no files as they are, the bundles that the rules build only.
  std::filesystem::path source;
  std::filesystem::path rulesFile;
  std::filesystem::path serverFolder;
  // The shell's configuration: its built-in folder receives the built-in set, scrambled when
  // it says so. None: the server set only.
  std::optional<std::filesystem::path> configFile;
  std::optional<std::filesystem::path> previousManifest;
  unsigned jobs = 0;  // 0: one per core
  // The Ed25519 private key (`qorvale keygen`) that signs the server manifest into
  // "version.xml.sig". None: the manifest is not signed.
  std::optional<std::filesystem::path> signKey;
  // With `signKey`: when the signed manifest stops being taken, as a time after signing
  // ("30d", "12h", "90m", "600s") or a moment ("2024-06-01T00:00:00Z", UTC). None: never.
  std::optional<std::string> signExpires;
  // Pack and report, but write and remove nothing in the output folders.
  bool dryRun = false;
};

// Exit codes of `qorvale pack`.
enum PackExitCode : int {
  kPackOk = 0,
  kPackFailed = 1,  // failure while packing (or interrupted); nothing was replaced
  kPackUsage = 2,   // bad command line, rules file or configuration
};

// `qorvale pack`: the report goes to `out`, progress and errors to `err` (progress overwrites
// one line when `err` is a terminal). `cancel`, when set, abandons the run.
int RunPack(const PackOptions& options, std::ostream& out, std::ostream& err, bool errIsTerminal,
            const std::atomic<bool>* cancel);

// RunPack on the standard streams, abandoned cleanly on Ctrl-C or SIGTERM.
int RunPackCommand(const PackOptions& options);

}  // namespace qorvale::app
