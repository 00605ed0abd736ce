/*
 * Turns the options of `qorvale pack` into a pack request, runs the packer on it and prints what
 * came of it. RunPackCommand ties the signals to a flag and calls RunPack on the standard streams.
 * RunPack fills the request in a first step, where the errors it names end as kPackUsage, and
 * packs in a second, where other failures end as kPackFailed. Two things in the request stay tied
 * to the caller during the run: the progress printer, which writes to `err`, and the pointer to
 * the cancel flag. The report goes to `out` once the packer has returned.
 */
#include "app/PackCommand.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>

#include "app/ByteCount.h"
#include "app/SigningKey.h"
#include "app/pack/ContentPacker.h"
#include "core/GameGlobal.h"
#include "core/ShellSettings.h"

namespace qorvale::app {

namespace {

// Set by the signal handler and handed to the packer by address as `cancel`. Atomic, because the
// signal may arrive on one thread while others read it. Nothing sets it back to false.
std::atomic<bool> g_packInterrupted{false};

void OnPackInterrupt(int /*signal*/) {
  g_packInterrupted = true;
}

// Prints "building bundles: done/total", then "packing: files, bytes", at most a few times a
// second, and always the last report of each stage.
std::function<void(const pack::PackProgress&)> ProgressPrinter(std::ostream& err, bool inPlace) {
  using Clock = std::chrono::steady_clock;
  const auto interval = inPlace ? std::chrono::milliseconds(200) : std::chrono::seconds(2);
  // `last` lives in the closure, hence `mutable`, and holds the time of the last printed report.
  // `err` is held by reference, so the stream must outlive the returned function.
  return [&err, inPlace, interval,
          last = Clock::time_point()](const pack::PackProgress& p) mutable {
    const bool bundles = p.stage == pack::PackProgress::Stage::Bundles;
    // A finished stage skips the time check, so its closing count is printed even 1 ms after the
    // line before. A stage with nothing to do, 0 of 0, counts as finished.
    const bool finished = bundles ? p.bundlesDone == p.bundlesTotal : p.filesDone == p.filesTotal;
    const auto now = Clock::now();
    if (!finished && now - last < interval) {
      return;
    }
    last = now;
    // In place, the newline waits for the finished report, which leaves the stage's last line
    // standing. The flush matters because a line without a newline could otherwise sit in the
    // stream's buffer.
    err << (inPlace ? "\r" : "")
        << (bundles ? fmt::format("building bundles: {}/{}", p.bundlesDone, p.bundlesTotal)
                    : fmt::format("packing: {}/{} files, {} of {}", p.filesDone, p.filesTotal,
                                  ByteCount(p.bytesDone), ByteCount(p.bytesTotal)))
        << (inPlace && !finished ? "" : "\n") << std::flush;
  };
}

// "30d", "12h", "90m", "600s" after `signedAt`, or a moment in the signature's own form.
manifest::SignedTime ParseExpiry(const std::string& text, manifest::SignedTime signedAt) {
  // A full moment is tried first and taken as it stands; `signedAt` plays no part in it here, and
  // SigningFor checks that it lies ahead.
  if (const auto moment = manifest::ParseSignedTime(text)) {
    return *moment;
  }
  std::int64_t count = 0;
  const char* end = text.data() + text.size();
  const auto [unitAt, error] = std::from_chars(text.data(), end, count);
  constexpr std::int64_t kMostSeconds = std::int64_t{100} * 366 * 24 * 3600;
  // What from_chars left unread is the unit: "30d" gives 30 and "d", while "30 d" or "30days"
  // leaves a unit that matches nothing and yields 0.
  const std::string_view unit(unitAt, static_cast<std::size_t>(end - unitAt));
  const std::int64_t perUnit = unit == "d"   ? 24 * 3600
                               : unit == "h" ? 3600
                               : unit == "m" ? 60
                               : unit == "s" ? 1
                                             : 0;
  // The digit test refuses a leading minus, which from_chars would take. perUnit == 0 has to be
  // tested before the division. Dividing the limit keeps count * perUnit from overflowing: for
  // days it is 3,162,240,000 / 86,400 = 36,600, so "36600d" passes and "36601d" is refused.
  if (error != std::errc() || text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      perUnit == 0 || count <= 0 || count > kMostSeconds / perUnit) {
    throw pack::PackUsageError(
        "--sign-expires " + text +
        ": expected a time after signing (\"30d\", \"12h\", \"90m\", \"600s\", up to 100 "
        "years) or a moment like \"2024-06-01T00:00:00Z\"");
  }
  return signedAt + std::chrono::seconds(count * perUnit);
}

// None means an unsigned run. The expiry is settled before the key is loaded, so a bad
// --sign-expires is reported without LoadSigningKey being called.
std::optional<pack::Signing> SigningFor(const PackOptions& options) {
  if (!options.signKey) {
    if (options.signExpires) {
      throw pack::PackUsageError("--sign-expires needs --sign-key");
    }
    return std::nullopt;
  }
  pack::Signing signing;
  signing.signedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (options.signExpires) {
    signing.expires = ParseExpiry(*options.signExpires, signing.signedAt);
    // A span such as "600s" is at least one second long and passes; this catches a moment at or
    // before the signing time.
    if (*signing.expires <= signing.signedAt) {
      throw pack::PackUsageError("--sign-expires " + *options.signExpires +
                                 " is not after the signed time " +
                                 manifest::FormatSignedTime(signing.signedAt));
    }
  }
  signing.key = LoadSigningKey(*options.signKey);
  return signing;
}

// One line a file, the first kMostNamesShown of each kind, then how many more.
void PrintChanges(std::ostream& out, const pack::FileChanges& changes) {
  static constexpr std::size_t kMostNamesShown = 50;
  // With 53 names, 50 are printed and the closing line says 3 more. `line` is called just for the
  // printed ones, so a long list costs no extra formatting.
  const auto list = [&out](const char* kind, std::size_t count, const auto& line) {
    for (std::size_t i = 0; i < std::min(count, kMostNamesShown); ++i) {
      out << fmt::format("    {:<9}{}\n", kind, line(i));
    }
    if (count > kMostNamesShown) {
      out << fmt::format("    {:<9}… and {} more\n", kind, count - kMostNamesShown);
    }
  };
  list("changed", changes.changed.size(), [&](std::size_t i) {
    const auto& file = changes.changed[i];
    return fmt::format("{} (ver {} -> {})", file.name, file.before, file.after);
  });
  list("new", changes.added.size(), [&](std::size_t i) { return changes.added[i]; });
  list("removed", changes.removed.size(), [&](std::size_t i) { return changes.removed[i]; });
}

void PrintReport(std::ostream& out, const PackOptions& options, const pack::PackRequest& request,
                 const pack::PackReport& report) {
  const std::optional<pack::BuiltinTarget>& builtin = request.builtin;
  out << fmt::format(
      "qorvale pack{}: {} files, {} archives ({} kept from the last run), {:.1f} s "
      "on {} threads\n",
      options.dryRun ? " --dry-run (nothing written)" : "", report.files, report.archives,
      report.archivesReused, report.seconds, report.threads);
  if (request.rules.bundleSource) {
    out << fmt::format("  bundles      {} built from {}\n", report.bundles,
                       request.rules.bundleSource->string());
  }
  out << fmt::format("  server set   {}: {} files and archives + {}, {} (manifest ver {})\n",
                     options.serverFolder.string(), report.files + report.archives,
                     GameGlobal::versionFileName, ByteCount(report.serverBytes),
                     report.manifestVer);
  if (builtin) {
    out << fmt::format("  built-in set {}: {} files and archives + {} + {}, {}{}\n",
                       builtin->folder.string(), report.builtinFiles,
                       builtin->needMix ? GameGlobal::abFilePath : "abcode.txt",
                       GameGlobal::versionFileName, ByteCount(report.builtinBytes),
                       builtin->needMix ? ", scrambled" : "");
  } else {
    out << "  built-in set not written (no --config)\n";
  }
  if (request.signing) {
    const pack::Signing& signing = *request.signing;
    out << fmt::format("  signed       {}{} by key {}, {}{}\n", GameGlobal::versionFileName,
                       manifest::kSignatureSuffix,
                       manifest::KeyId(manifest::PublicKeyOf(signing.key.get())),
                       manifest::FormatSignedTime(signing.signedAt),
                       signing.expires ? ", expires " + manifest::FormatSignedTime(*signing.expires)
                                       : std::string());
  } else if (report.staleSignatureRemoved) {
    out << fmt::format("  removed      the {}{} of an earlier signed run (this one is unsigned)\n",
                       GameGlobal::versionFileName, manifest::kSignatureSuffix);
  }
  out << fmt::format("  versions     {} changed, {} new, {} unchanged, {} removed\n",
                     report.changed, report.added, report.unchanged, report.changes.removed.size());
  PrintChanges(out, report.changes);
  if (report.builtinRemoved > 0) {
    out << fmt::format("  removed      {} built-in files no longer in the set\n",
                       report.builtinRemoved);
  }
  if (report.leftoversRemoved > 0) {
    out << fmt::format("  removed      {} temporary files of an interrupted run\n",
                       report.leftoversRemoved);
  }
}

}  // namespace

int RunPack(const PackOptions& options, std::ostream& out, std::ostream& err, bool errIsTerminal,
            const std::atomic<bool>* cancel) {
  pack::PackRequest request;
  request.source = options.source;
  request.serverFolder = options.serverFolder;
  request.previousManifest = options.previousManifest;
  request.threads = options.jobs;
  request.cancel = cancel;
  request.dryRun = options.dryRun;
  request.progress = ProgressPrinter(err, errIsTerminal);
  try {
    // What this block loads is read and checked before the packer starts, so a mistake in the
    // rules, the configuration or the key ends the run ahead of any packing.
    request.rules = pack::PackRules::Load(options.rulesFile);
    const pack::ManifestRoot& root = request.rules.root;
    if (!root.url && !root.url2 && !root.url3) {
      err << "qorvale pack: warning: " << options.rulesFile.string()
          << " gives no [manifest] url, url2 or url3: the shell can download nothing\n";
    }
    if (options.configFile) {
      const auto build = core::BuildConfiguration::Load(*options.configFile);
      request.builtin = pack::BuiltinTarget{build.config.builtinPath, build.settings.needMix,
                                            build.settings.scrambleKey};
    }
    request.signing = SigningFor(options);
  } catch (const pack::PackUsageError& error) {
    err << "qorvale pack: " << error.what() << '\n';
    return kPackUsage;
  } catch (const SigningKeyError& error) {
    err << "qorvale pack: " << error.what() << '\n';
    return kPackUsage;
  } catch (const pack::PackRulesError& error) {
    err << "qorvale pack: " << error.what() << '\n';
    return kPackUsage;
  } catch (const platform::ConfigError& error) {
    err << "qorvale pack: " << error.what() << '\n';
    return kPackUsage;
  }
  // The packer can still find a usage error. Its handler has to stand before the std::exception
  // one, because the first matching handler wins.
  try {
    const pack::PackReport report = pack::PackContent(request);
    PrintReport(out, options, request, report);
    return kPackOk;
  } catch (const pack::PackUsageError& error) {
    err << "qorvale pack: " << error.what() << '\n';
    return kPackUsage;
  } catch (const std::exception& error) {
    err << "qorvale pack: " << error.what() << '\n';
    return kPackFailed;
  }
}

int RunPackCommand(const PackOptions& options) {
  // From here on Ctrl-C no longer ends the process by itself; the run stops when the packer sees
  // the flag. The handlers are set before RunPack, so an interrupt that comes while the rules load
  // is remembered too.
  std::signal(SIGINT, OnPackInterrupt);
  std::signal(SIGTERM, OnPackInterrupt);
  // Tests stderr and not stdout, as that is where progress goes: `qorvale pack > report.txt` still
  // overwrites one line.
  return RunPack(options, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1, &g_packInterrupted);
}

}  // namespace qorvale::app
