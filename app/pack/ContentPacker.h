#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/pack/PackRules.h"
#include "update/ManifestSignature.h"

namespace qorvale::app::pack {

// A failure while packing; what() says what and which file. Nothing has been replaced.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request that cannot be packed as asked: a missing folder, outputs inside the source.
class PackUsageError : public PackError {
 public:
  using PackError::PackError;
};

// Where the built-in set goes and how it is stored: the configuration's built-in folder, and
// its scramble switch and key.
struct BuiltinTarget {
  std::filesystem::path folder;
  bool needMix = false;
  std::vector<std::uint8_t> key;
};

// Signing the server manifest: every file entry gets its SHA-256 digests, and
// "version.xml.sig" beside the manifest vouches for its exact bytes.
struct Signing {
  std::shared_ptr<EVP_PKEY> key;  // Ed25519, private
  manifest::SignedTime signedAt;
  std::optional<manifest::SignedTime> expires;
};

struct PackProgress {
  // Bundles are built from their source tree first; then every file is packed.
  enum class Stage { Bundles, Files };
  Stage stage = Stage::Files;
  std::size_t bundlesDone = 0;
  std::size_t bundlesTotal = 0;
  std::size_t filesDone = 0;
  std::size_t filesTotal = 0;
  std::uint64_t bytesDone = 0;  // source bytes packed, counting compression as it goes
  std::uint64_t bytesTotal = 0;
};

struct PackRequest {
  // The files shipped as they are; empty: none (the bundles of the rules only).
  std::filesystem::path source;
  PackRules rules;
  std::filesystem::path serverFolder;
  std::optional<BuiltinTarget> builtin;  // none: the server set only
  // None: the manifest is written unsigned, as it always was, and a signature left beside it
  // by an earlier signed run is removed.
  std::optional<Signing> signing;
  // The server manifest whose versions are carried on. None: the one in `serverFolder`, when
  // there is one.
  std::optional<std::filesystem::path> previousManifest;
  unsigned threads = 0;  // 0: one per core
  // Called from the worker threads, one call at a time.
  std::function<void(const PackProgress&)> progress;
  // Set from outside (an interrupt) to abandon the run; nothing is replaced then.
  const std::atomic<bool>* cancel = nullptr;
  // Everything is packed and reported, but the outputs go to a temporary folder that is
  // removed afterwards: nothing in the server or built-in folder is written or removed.
  bool dryRun = false;
};

// The files whose entries differ from the previous manifest's, by name.
struct FileChanges {
  struct Changed {
    std::string name;
    std::int32_t before = 0;  // the previous manifest's ver
    std::int32_t after = 0;
  };
  std::vector<std::string> added;
  std::vector<Changed> changed;
  std::vector<std::string> removed;  // in the previous manifest, no longer shipped
};

struct PackReport {
  std::size_t bundles = 0;  // built from the rules' bundle source tree, counted in `files`
  std::size_t files = 0;
  std::size_t archives = 0;
  std::size_t archivesReused = 0;  // unchanged files whose previous archive was kept
  std::size_t added = 0;
  std::size_t changed = 0;
  std::size_t unchanged = 0;
  FileChanges changes;
  std::size_t builtinFiles = 0;        // files and archives in the built-in set
  std::size_t builtinRemoved = 0;      // built-in files of the previous run no longer in the set
  std::size_t leftoversRemoved = 0;    // temporary files of an earlier run that was killed
  bool staleSignatureRemoved = false;  // an unsigned run found a signature from before
  std::uint64_t serverBytes = 0;
  std::uint64_t builtinBytes = 0;
  std::int32_t manifestVer = 0;
  unsigned threads = 0;
  double seconds = 0;
};

// Packs `request.source` by its rules into a server set (every file as it is, the archives,
// "version.xml") and, when asked, a built-in set (files of the built-in rules and archives
// under coded names, the bundle-name table, the built-in "version.xml", all scrambled when the
// target says so). Every output is written beside its target under a temporary name; only when
// all of them are complete are they renamed into place, the manifests last. Temporary files of
// an earlier run that was killed are removed first, and built-in files that the previous
// bundle-name table named but the new one does not are removed last. Throws PackError.
// A signed run puts "version.xml.sig" in place just before the server manifest.
//
// The files to ship are listed first (`ShippedFile`: a name, a rule and the file holding its
// bytes) and only then hashed, archived and placed. When the rules name a bundle source tree,
// its bundles (see PlanBundles) are built first and join that list under their bundle names,
// taking the [[files]] rules that match those names; the tree is not shipped as files, also
// when it lies inside `request.source`.
PackReport PackContent(const PackRequest& request);

}  // namespace qorvale::app::pack
