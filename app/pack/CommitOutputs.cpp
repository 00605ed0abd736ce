#include "app/pack/CommitOutputs.h"

#include <algorithm>
#include <optional>

#include "app/pack/BuiltinSet.h"
#include "core/GameGlobal.h"

namespace qorvale::app::pack {

void CommitAll(const PackRequest& request, const std::vector<ShippedFile>& files,
               std::vector<FileOutcome>& outcomes, const Versioned& versions,
               std::int32_t manifestVer) {
  StagedFile serverManifest(request.serverFolder / GameGlobal::versionFileName);
  WriteText(serverManifest, ServerManifest(request.rules, manifestVer, files, outcomes, versions));
  std::optional<StagedFile> builtinManifest;
  std::optional<StagedFile> table;
  if (request.builtin) {
    const BuiltinTarget& target = *request.builtin;
    builtinManifest.emplace(target.folder / CodedName(GameGlobal::versionFileName));
    WriteText(*builtinManifest,
              BuiltinText(target, BuiltinManifest(request.rules, files, versions), "manifest"));
    table.emplace(TablePath(target));
    WriteText(*table, BuiltinText(target, BundleNameTable(files), "bundle-name table"));
  }

  // A folder where a file goes would fail the rename half-way through; refuse it first.
  const auto checkTarget = [](const StagedFile& staged) {
    std::error_code unreadable;
    if (fs::is_directory(staged.target(), unreadable)) {
      throw PackError("cannot replace " + Quoted(staged.target()) + ": it is a folder");
    }
  };
  for (const FileOutcome& outcome : outcomes) {
    std::for_each(outcome.builtin.begin(), outcome.builtin.end(), checkTarget);
    std::for_each(outcome.server.begin(), outcome.server.end(), checkTarget);
  }
  checkTarget(serverManifest);
  if (builtinManifest) {
    checkTarget(*builtinManifest);
    checkTarget(*table);
  }

  for (FileOutcome& outcome : outcomes) {
    for (StagedFile& staged : outcome.builtin) {
      staged.Commit();
    }
  }
  if (builtinManifest) {
    builtinManifest->Commit();
    table->Commit();
  }
  for (FileOutcome& outcome : outcomes) {
    for (StagedFile& staged : outcome.server) {
      staged.Commit();
    }
  }
  serverManifest.Commit();
}

}  // namespace qorvale::app::pack
