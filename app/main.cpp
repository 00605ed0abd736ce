// The qorvale command: runs the shell on a configuration, plus developer tools.
#include <CLI/CLI.hpp>
#include <climits>
#include <cstdint>
#include <iostream>

#include "app/ApiCommand.h"
#include "app/BundleCommand.h"
#include "app/CommandLine.h"
#include "app/DemoCommand.h"
#include "app/GameServerCommand.h"
#include "app/KeygenCommand.h"
#include "app/LzmaCommand.h"
#include "app/NewCommand.h"
#include "app/PackCommand.h"
#include "app/RunCommand.h"
#include "app/SdkCommand.h"
#include "app/StopOnInterrupt.h"
#include "core/ShellSettings.h"

namespace {

constexpr const char* kVersion = "qorvale 0.1.0";

// The decoder's limit is given in MiB and used in bytes, which must fit in 64 bits.
constexpr std::int64_t kMostMemoryLimitMiB = static_cast<std::int64_t>(UINT64_MAX >> 20);

// The server scrambles with the same mask as the clients: the configuration's.
int RunGameServerCommand(const std::string& configFile, std::uint16_t port) {
  // The mask may be absent from the configuration, so it is tested before it is dereferenced. That
  // case and a ConfigError both end with kExitUsage and a message that begins with the command's
  // name.
  try {
    const auto settings = qorvale::core::BuildConfiguration::Load(configFile).settings;
    if (!settings.packetMask) {
      std::cerr << "qorvale gameserver: " << configFile << " sets no [net] packet_mask\n";
      return qorvale::app::kExitUsage;
    }
    return qorvale::app::RunGameServer({port, *settings.packetMask});
  } catch (const qorvale::platform::ConfigError& error) {
    std::cerr << "qorvale gameserver: " << error.what() << "\n";
    return qorvale::app::kExitUsage;
  }
}

}  // namespace

// Declares the whole command line, parses it once and then hands the filled options to the
// function of the subcommand that was given, whose result becomes the exit code. CLI11 keeps
// references to the variables bound to options, so they are locals of main, which live through
// both parsing and running.
int main(int argc, char** argv) {
  CLI::App app{"qorvale: the native shell of a Lua-scripted role-playing game", "qorvale"};
  app.set_version_flag("--version", kVersion);
  // Exactly one subcommand must be given; none, or a second one, is a parse error. The chain of
  // parsed() tests at the end relies on this.
  app.require_subcommand(1);

  qorvale::app::RunOptions run;
  CLI::App* runCommand = app.add_subcommand("run", "Start the shell with a configuration");
  runCommand->add_option("--config", run.configFile, "Configuration file (TOML)")
      ->required()
      ->check(CLI::ExistingFile);
  // The smallest count is 1, so 0 cannot be used to mean "no limit". Leaving the option out keeps
  // the value RunOptions starts with.
  runCommand
      ->add_option("--frames", run.frames,
                   "Stop after this many frames. The loading screen's 4.5 s logo phase (about "
                   "136 frames at 30 a second) counts; [engine] fade_logo = false in the "
                   "configuration skips it")
      ->transform(qorvale::app::WholeNumber(1));
  runCommand->add_option("--seconds", run.seconds, "Stop after this many seconds")
      ->transform(qorvale::app::PositiveSeconds());
  runCommand->add_flag("--log-file", run.logFile,
                       "Write the HTML log file Log.html in the persistent data folder");
  runCommand->add_flag("--assume-yes", run.assumeYes,
                       "Answer every message box of the loading screen with its button");
  runCommand->add_flag("--strict", run.strict,
                       "End the run with exit code 1 at the first script error (also "
                       "[run] strict = true)");
  qorvale::app::AddScreenOptions(*runCommand, run.screen);
  runCommand->footer(qorvale::app::kRunExitCodes);

  qorvale::app::DemoOptions demo;
  // The option fills a plain string, which is copied into demo.work after parsing only if it is
  // not empty. Without --work the field thus keeps its own default. Some pack and api options
  // below take the same route.
  std::string demoWork;
  CLI::App* demoCommand = app.add_subcommand(
      "demo",
      "Play the sample game from its installation through a scripted session, with its own "
      "update, game and SDK servers on 127.0.0.1, and tell what each stage did");
  demoCommand->add_option("--content", demo.content, "The sample game (pack.toml and sources)")
      ->check(CLI::ExistingDirectory);
  demoCommand->add_option("--work", demoWork,
                          "Folder for the sets, servers and device data: missing, empty or an "
                          "earlier demo's (kept; default: a temporary folder)");
  // The default named in the help text is not set here but comes from DemoOptions, so a change
  // there needs a change of this text as well.
  demoCommand->add_option("--seconds", demo.seconds, "Bound of the whole session (default 60)")
      ->transform(qorvale::app::PositiveSeconds());
  demoCommand->add_flag("--keep", demo.keep, "Keep the temporary folder and say where it is");
  qorvale::app::AddScreenOptions(*demoCommand, demo.screen);
  demoCommand->footer(
      "Exit codes: 0 every stage did what it should, 1 a stage did not (named in the last "
      "line), 2 bad command line, sample or work folder, 130 interrupted.");

  // CLI11 writes to the variable only when the option is given, so this value decides the output
  // of a bare "qorvale settings".
  std::string settingsFormat = "toml";
  CLI::App* settingsCommand = app.add_subcommand(
      "settings", "Print every configuration key with its default or an example, and its meaning");
  // The code that prints takes every value other than "markdown" as TOML, so a mistyped format has
  // to be stopped here.
  settingsCommand
      ->add_option("--format", settingsFormat,
                   "toml (a configuration file, meanings in comments) or markdown (tables)")
      ->check(CLI::IsMember({"toml", "markdown"}));

  qorvale::app::NewOptions newGame;
  CLI::App* newCommand = app.add_subcommand(
      "new", "Write a minimal game into DIR that packs, serves and runs as it is");
  // There is no check that the folder exists, because a missing one is allowed.
  newCommand->add_option("DIR", newGame.folder, "Folder of the game (missing or empty)")
      ->required();
  newCommand->add_option("--server", newGame.server,
                         "HOST:PORT the game is served from (default 127.0.0.1:8080)");
  newCommand->footer(
      "Exit codes: 0 written, 1 DIR holds files already or cannot be written (nothing is "
      "replaced), 2 bad command line.");

  std::string lzmaIn;
  std::string lzmaOut;
  // Counted in MiB and shifted left by 20 at the call: 512 becomes 536870912 bytes.
  std::uint64_t memoryLimitMiB = 512;
  CLI::App* lzma = app.add_subcommand("lzma", "Make or unpack single-file LZMA archives");
  // This makes "qorvale lzma" alone a parse error. The tests at the end can therefore ask for
  // compress and decompress and leave out lzma itself; bundle and sdk work the same way.
  lzma->require_subcommand(1);
  CLI::App* compress = lzma->add_subcommand("compress", "Compress IN into the archive OUT");
  CLI::App* decompress = lzma->add_subcommand("decompress", "Decompress the archive IN into OUT");
  // Both subcommands fill the same two strings. They cannot overwrite each other, since only one
  // of the two can be given in a run.
  for (CLI::App* command : {compress, decompress}) {
    command->add_option("IN", lzmaIn, "Input file")->required();
    command->add_option("OUT", lzmaOut, "Output file (replaced once complete)")->required();
  }
  // The upper bound is 2^44 - 1 MiB. Shifted left by 20 that is 2^64 - 2^20 bytes, which still
  // fits, while 2^44 MiB would wrap round to 0.
  decompress
      ->add_option("--memory-limit-mib", memoryLimitMiB, "Most memory the decoder may use, in MiB")
      ->transform(qorvale::app::WholeNumber(1, kMostMemoryLimitMiB,
                                            "so that the limit in bytes fits in 64 bits"));

  std::string serverConfig;
  std::uint16_t serverPort = 0;
  CLI::App* gameServer =
      app.add_subcommand("gameserver", "Serve the test game server on 127.0.0.1");
  gameServer->add_option("--config", serverConfig, "Configuration whose [net] packet_mask to use")
      ->required()
      ->check(CLI::ExistingFile);
  // Zero is accepted here because a listener can be given any free port. The port of "sdk send"
  // starts at 1, as a client needs a real one to connect to. The upper bound, 65535, is the most
  // the 16-bit variable holds.
  gameServer->add_option("--port", serverPort, "Port to listen on (0: any free port)")
      ->transform(qorvale::app::WholeNumber(0, UINT16_MAX));

  qorvale::app::PackOptions pack;
  std::string packConfig;
  std::string packPrevious;
  CLI::App* packCommand =
      app.add_subcommand("pack", "Pack a content folder into a server set and a built-in set");
  // Not marked as required, because only the rules file tells whether there is a [bundles] source
  // to build from, and it has not been read while the command line is parsed.
  packCommand
      ->add_option("SOURCE", pack.source,
                   "Folder of the files to pack as they are (optional when the rules build "
                   "bundles from a [bundles] source)")
      ->check(CLI::ExistingDirectory);
  packCommand->add_option("--rules", pack.rulesFile, "Rules file (TOML)")
      ->required()
      ->check(CLI::ExistingFile);
  packCommand->add_option("--server", pack.serverFolder, "Folder of the server set")->required();
  packCommand
      ->add_option("--config", packConfig,
                   "Shell configuration: the built-in set goes to its [folders] builtin, "
                   "scrambled by its [scramble] settings")
      ->check(CLI::ExistingFile);
  packCommand
      ->add_option("--previous", packPrevious,
                   "Previous server manifest (default: the server folder's version.xml)")
      ->check(CLI::ExistingFile);
  packCommand->add_flag("--dry-run", pack.dryRun,
                        "Pack and report what would change, but write and remove nothing");
  // Zero is refused instead of being read as "one per core"; that default is had by leaving the
  // option out.
  packCommand->add_option("--jobs", pack.jobs, "Worker threads (default: one per core)")
      ->transform(qorvale::app::WholeNumber(1, UINT_MAX));
  std::string packSignKey;
  std::string packSignExpires;
  // The check runs during parsing, so a wrong key path ends the command before any packing starts.
  packCommand
      ->add_option("--sign-key", packSignKey,
                   "Sign the server version.xml into version.xml.sig with this private key "
                   "(qorvale keygen); file entries get their sha256 digests")
      ->check(CLI::ExistingFile);
  // The parser takes this as plain text and does not look at its form; the string is handed on to
  // RunPackCommand as it was typed.
  packCommand->add_option("--sign-expires", packSignExpires,
                          "With --sign-key: the signed manifest is refused after this long "
                          "(30d, 12h, 90m, 600s) or after this UTC time (2024-06-01T00:00:00Z)");

  std::string keygenOut;
  CLI::App* keygenCommand = app.add_subcommand(
      "keygen", "Make an Ed25519 key pair for signing server manifests: OUT and OUT.pub");
  keygenCommand->add_option("OUT", keygenOut, "Private key file (must not exist yet)")->required();
  keygenCommand->footer(
      "Exit codes: 0 written, 1 a file exists already or cannot be written (nothing is "
      "replaced), 2 bad command line.");

  // Used by both bundle subcommands: for ls it names the bundle to read, for make the one to
  // write.
  std::string bundleFile;
  std::vector<std::string> bundleAssets;
  CLI::App* bundle = app.add_subcommand("bundle", "List or make resource bundles");
  bundle->require_subcommand(1);
  CLI::App* bundleList = bundle->add_subcommand("ls", "List the assets of the bundle FILE");
  bundleList->add_option("FILE", bundleFile, "Bundle file")->required();
  CLI::App* bundleMake =
      bundle->add_subcommand("make", "Make the bundle OUT of files, typed by their extension");
  bundleMake->add_option("OUT", bundleFile, "Bundle file (replaced once complete)")->required();
  // Bound to a vector, so it can be repeated to put several files into one bundle; at least one is
  // needed.
  bundleMake->add_option("--asset", bundleAssets, "NAME=FILE: the file as the asset NAME")
      ->required();

  qorvale::app::ApiOptions api;
  std::string apiOutput;
  CLI::App* apiCommand = app.add_subcommand(
      "api", "Print the script surface: classes, members, argument and result types, enumerations");
  // The names are checked against this list, so a format added to RunApi has to be added here too
  // before it can be chosen.
  apiCommand
      ->add_option("--format", api.format,
                   "text, markdown (a reference page) or luals (a Lua language-server "
                   "annotation file)")
      ->check(CLI::IsMember({"text", "markdown", "luals"}));
  apiCommand->add_option("-o,--output", apiOutput,
                         "Write to this file (replaced once complete) instead of the standard "
                         "output");
  apiCommand->footer(qorvale::app::kApiExitCodes);
  std::uint16_t sdkPort = 0;
  std::string sdkLine;
  CLI::App* sdk = app.add_subcommand("sdk", "Drive the SDK side of a running shell");
  sdk->require_subcommand(1);
  CLI::App* sdkSend = sdk->add_subcommand(
      "send", "Send one callback line to the SDK control port ([sdk] control_port) on 127.0.0.1");
  sdkSend->add_option("PORT", sdkPort, "The control port")
      ->required()
      ->transform(qorvale::app::WholeNumber(1, UINT16_MAX));
  // The callback and its argument are one command-line argument, so the line has to be quoted as
  // in the example. Unquoted, the part after the space would be an extra argument and a parse
  // error.
  sdkSend
      ->add_option("LINE", sdkLine,
                   "CALLBACK ARGUMENT, e.g. 'OnSdkCallback {\"type\":\"logout\",\"code\":0}'")
      ->required();
  sdkSend->footer(
      "Exit codes: 0 the shell took the line, 1 it refused it or could not be reached, 2 bad "
      "command line.");

  // CLI11 also throws for --help and --version, not only for mistakes, so ReportParseError gets
  // those cases too. No command has run at this point.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return qorvale::app::ReportParseError(app, error, qorvale::app::kExitUsage);
  }

  // The order of these tests does not matter, because only one command can have been parsed and
  // each branch returns.
  if (runCommand->parsed()) {
    return qorvale::app::Run(run);
  }
  if (apiCommand->parsed()) {
    if (!apiOutput.empty()) api.output = apiOutput;
    return qorvale::app::RunApi(api, std::cout, std::cerr);
  }
  if (demoCommand->parsed()) {
    if (!demoWork.empty()) demo.work = demoWork;
    return qorvale::app::RunDemo(demo);
  }
  if (packCommand->parsed()) {
    if (!packConfig.empty()) pack.configFile = packConfig;
    if (!packPrevious.empty()) pack.previousManifest = packPrevious;
    if (!packSignKey.empty()) pack.signKey = packSignKey;
    if (!packSignExpires.empty()) pack.signExpires = packSignExpires;
    return qorvale::app::RunPackCommand(pack);
  }
  if (settingsCommand->parsed()) {
    // Reads no configuration file: both layouts are made from the same list of keys, so they
    // cannot differ in what they cover.
    const auto keys = qorvale::core::ConfigurationKeys();
    std::cout << (settingsFormat == "markdown" ? qorvale::platform::FormatConfigKeysMarkdown(keys)
                                               : qorvale::platform::FormatConfigKeysToml(keys));
    return 0;
  }
  if (newCommand->parsed()) {
    return qorvale::app::RunNew(newGame, std::cout, std::cerr);
  }
  if (keygenCommand->parsed()) {
    return qorvale::app::RunKeygen(keygenOut, std::cout, std::cerr);
  }
  if (gameServer->parsed()) {
    return RunGameServerCommand(serverConfig, serverPort);
  }
  if (sdkSend->parsed()) {
    return qorvale::app::RunSdkSend(sdkPort, sdkLine, std::cout, std::cerr);
  }
  if (bundleList->parsed()) {
    return qorvale::app::RunBundleList(bundleFile, std::cout, std::cerr);
  }
  if (bundleMake->parsed()) {
    return qorvale::app::RunBundleMake(bundleFile, bundleAssets, std::cerr);
  }
  if (compress->parsed()) {
    // Kept as a named local so that it outlives the call that uses its token; a temporary inside
    // an earlier statement would be gone before the work starts.
    const qorvale::app::StopOnInterrupt interrupt;
    return qorvale::app::RunLzmaCompress(lzmaIn, lzmaOut, std::cerr, interrupt.token());
  }
  if (decompress->parsed()) {
    const qorvale::app::StopOnInterrupt interrupt;
    return qorvale::app::RunLzmaDecompress(lzmaIn, lzmaOut, memoryLimitMiB << 20, std::cerr,
                                           interrupt.token());
  }
  // Each command declared above has its own branch, so a successful parse returns before this
  // line. A new subcommand without a branch would end here and report success without having done
  // anything.
  return 0;
}
