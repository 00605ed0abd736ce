/*
 * Runs one pack from request to report: folders are checked, files listed, the previous manifest
 * and bundle-name table read, the files packed by worker threads, versions assigned and the staged
 * outputs committed. `files` and `outcomes` run in parallel, so one index means the same file in
 * both. A dry run works on a copy of the request whose output folders are temporary and skips the
 * commit, yet still compares against the previous manifest of the folders as given.
 */
#include "app/pack/ContentPacker.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "app/pack/BuiltinSet.h"
#include "app/pack/CommitOutputs.h"
#include "app/pack/PreviousManifest.h"
#include "app/pack/SourceScan.h"
#include "app/pack/StagedFile.h"
#include "app/pack/Versions.h"
#include "core/GameGlobal.h"

namespace qorvale::app::pack {

namespace {

// The files, archives and bytes of both sets.
void CountOutputs(const PackRequest& request, const std::vector<ShippedFile>& files,
                  const std::vector<FileOutcome>& outcomes, PackReport& report) {
  report.files = files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileOutcome& outcome = outcomes[i];
    report.serverBytes += outcome.plain.bytes + outcome.archive.bytes;
    if (files[i].rule->zip > 0) {
      ++report.archives;
      report.archivesReused += outcome.archiveReused ? 1 : 0;
    }
    // A rule's flag can be true when the request has no built-in target, so both are tested before
    // counting.
    if (request.builtin && files[i].rule->builtin) {
      ++report.builtinFiles;
      report.builtinBytes += outcome.builtinBytes;
    }
  }
}

// A dry run's outputs: a fresh temporary folder, removed with this object.
class ScratchOutputs {
 public:
  explicit ScratchOutputs(const PackRequest& request) : request_(request) {
    std::string pattern = (fs::temp_directory_path() / "qorvale-pack-dry-run-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so `pattern` holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw PackError("cannot make a temporary folder for the dry run: " + ErrnoText(errno));
    }
    folder_ = pattern;
    request_.serverFolder = folder_ / "server";
    if (request_.builtin) {
      // Only the folder changes; the scramble switch and key stay those of the request.
      request_.builtin->folder = folder_ / "builtin";
    }
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  ScratchOutputs(const ScratchOutputs&) = delete;
  ScratchOutputs& operator=(const ScratchOutputs&) = delete;
  ~ScratchOutputs() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(folder_, ec);
  }
  const PackRequest& request() const { return request_; }

 private:
  PackRequest request_;
  fs::path folder_;
};

}  // namespace

PackReport PackContent(const PackRequest& given) {
  const auto start = std::chrono::steady_clock::now();
  CheckFolders(given);
  const ShippedSet shipped = ListShipped(given);
  const std::vector<ShippedFile>& files = shipped.files;

  std::optional<PreviousManifest> previous;
  const fs::path previousFile =
      given.previousManifest.value_or(given.serverFolder / GameGlobal::versionFileName);
  std::error_code ec;
  if (fs::exists(previousFile, ec)) {
    previous = ReadPrevious(previousFile);
  }
  const PreviousManifest none;
  PackReport report;
  std::map<std::string, std::string> previousTable;
  if (given.builtin) {
    // Read before the commit replaces the table; RemoveStaleBuiltin later needs the old names.
    previousTable = ReadTable(*given.builtin);
  }
  std::optional<ScratchOutputs> scratch;
  if (given.dryRun) {
    scratch.emplace(given);
  } else {
    report.leftoversRemoved = RemoveLeftovers(given.serverFolder);
    if (given.builtin) {
      report.leftoversRemoved += RemoveLeftovers(given.builtin->folder);
    }
  }
  // May refer into `scratch`, which therefore has to live until the function returns.
  const PackRequest& request = scratch ? scratch->request() : given;

  std::uint64_t bytes = 0;
  for (const ShippedFile& file : files) {
    bytes += file.size;
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // hardware_concurrency may return 0, hence the floor above. With no thread count given, 8 cores
  // and 3 files give 3 threads; an empty list still gives 1.
  const unsigned threads = std::max<unsigned>(
      1, std::min<std::size_t>(request.threads > 0 ? request.threads : cores, files.size()));
  ProgressMeter meter(request.progress, files.size(), bytes);
  const Context ctx{request, previous ? *previous : none, meter};
  std::vector<FileOutcome> outcomes = PackAll(ctx, files, threads);

  Versioned versions = AssignVersions(files, outcomes, ctx.previous);
  // Takes the optional itself rather than `none`, which keeps "no previous manifest" distinct from
  // an empty one.
  report.manifestVer = ManifestVersion(request.rules, previous, versions);
  if (!given.dryRun) {
    try {
      CommitAll(request, files, outcomes, versions, report.manifestVer);
    } catch (const fs::filesystem_error& error) {
      throw PackError(error.what());
    }
    if (request.builtin) {
      // Runs only after the commit succeeded, so a failed commit leaves the old built-in files
      // alone.
      report.builtinRemoved = RemoveStaleBuiltin(*request.builtin, previousTable, files);
    }
    if (!request.signing) {
      // It vouches for the manifest just replaced; a shell that checks would refuse the pair.
      report.staleSignatureRemoved = fs::remove(SignaturePath(request.serverFolder), ec);
    }
  }

  report.bundles = shipped.bundles ? shipped.bundles->bundles.size() : 0;
  report.threads = threads;
  report.added = versions.added;
  report.changed = versions.changed;
  report.unchanged = versions.unchanged;
  report.changes = std::move(versions.changes);
  CountOutputs(request, files, outcomes, report);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

}  // namespace qorvale::app::pack
