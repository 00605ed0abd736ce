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
  const std::string manifestText =
      ServerManifest(request.rules, manifestVer, files, outcomes, versions);
  WriteText(serverManifest, manifestText);
  std::optional<StagedFile> signature;
  if (request.signing) {
    const Signing& signing = *request.signing;
    signature.emplace(SignaturePath(request.serverFolder));
    try {
      WriteText(*signature,
                manifest::WriteSignature(manifestText, signing.key.get(), signing.signedAt,
                                         signing.expires, manifestVer));
    } catch (const manifest::SigningError& error) {
      throw PackUsageError(std::string("cannot sign the manifest: ") + error.what());
    }
  }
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
  if (signature) {
    checkTarget(*signature);
  }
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
  // The signature goes just before its manifest: the pair is only out of step for as long as
  // one rename takes, and either way round a shell that checks sees a mismatch, never a
  // manifest it would wrongly take.
  if (signature) {
    signature->Commit();
  }
  serverManifest.Commit();
}

fs::path SignaturePath(const fs::path& serverFolder) {
  return serverFolder / (std::string(GameGlobal::versionFileName) + manifest::kSignatureSuffix);
}

}  // namespace qorvale::app::pack
