/*
 * Settles what a run ships and refuses a bad request early. CheckFolders tests the request's
 * folders and key; ListShipped walks the source folder, plans and builds the bundles, appends both
 * to one list, sorts it and checks the server names against each other. Source files and bundles
 * pass the same name, rule and size checks, so later steps can count on a rule for each file and a
 * listed size that fits a manifest. Rules are held by pointer, so they must outlive the list.
 */
#include "app/pack/SourceScan.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "app/pack/StagedFile.h"
#include "core/GameGlobal.h"
#include "core/Utf.h"
#include "update/ManifestText.h"
#include "update/ShellFiles.h"

namespace qorvale::app::pack {

namespace {

// Names become manifest attributes, table lines ("name,coded") and file names on the device.
std::optional<std::string> BadNameReason(const std::string& name) {
  if (auto reason = manifest::UnsafeNameReason(name)) {
    return reason;
  }
  if (update::NamesShellFile(name)) {
    return "names a file that the shell keeps for itself on the device";
  }
  // Broken UTF-8 does not come back unchanged from the round trip through UTF-16, so the
  // comparison finds it.
  if (Utf16ToUtf8(Utf8ToUtf16(name)) != name) {
    return "not valid UTF-8";
  }
  for (const char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
    // letters would count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "control character in name";
    }
    if (c == ',') {
      return "comma in name (the bundle-name table separates names with commas)";
    }
  }
  return std::nullopt;
}

bool Inside(const fs::path& inner, const fs::path& outer) {
  // Compares whole path components, so /a/bc is not inside /a/b, while /a/b/c and /a/b itself are.
  // Both paths must come from Canonical, as links and dots are not resolved here.
  const auto [end, ignored] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

// The outputs must not lie inside what is packed: the next run would pack them too.
void CheckOutputsOutside(const PackRequest& request, const fs::path& input, const char* what) {
  const fs::path inside = Canonical(input);
  if (Inside(Canonical(request.serverFolder), inside)) {
    throw PackUsageError("server folder " + Quoted(request.serverFolder) + " lies inside the " +
                         what + " " + Quoted(input));
  }
  if (request.builtin && Inside(Canonical(request.builtin->folder), inside)) {
    throw PackUsageError("built-in folder " + Quoted(request.builtin->folder) +
                         " lies inside the " + what + " " + Quoted(input));
  }
}

}  // namespace

std::string ShownName(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    // A newline in a name shows as \x0a, which keeps the message on one line.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      shown += c;
    }
  }
  return "\"" + shown + "\"";
}

fs::path Canonical(const fs::path& path) {
  // An output folder may not exist yet; weakly_canonical accepts that and still resolves links in
  // the part that does.
  auto canonical = fs::weakly_canonical(fs::absolute(path));
  // A trailing slash can leave an empty last component, and /a/b/ would then neither equal /a/b
  // nor count as a parent of /a/b/c in Inside.
  if (canonical.filename().empty()) {
    canonical = canonical.parent_path();
  }
  return canonical;
}

namespace {

// The files of the source folder that the rules ship, sorted by name; the folder `skip` (the
// bundle source tree) is left out.
std::vector<ShippedFile> ListSourceFiles(const fs::path& source, const PackRules& rules,
                                         const fs::path& skip) {
  std::vector<ShippedFile> files;
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().lexically_relative(source).generic_string();
    // An empty `skip` matches no entry. Both paths derive from Canonical; otherwise one folder
    // spelt in two ways would be missed.
    if (entry.path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    // Exclusion comes before the checks below, so a pattern can clear away links to folders,
    // refused names and files that no rule matches.
    if (rules.Excluded(name)) {
      // Not entering an excluded folder leaves out all it holds, even files that no pattern
      // matches.
      if (entry.is_directory() && !entry.is_symlink()) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (entry.is_directory()) {
      if (entry.is_symlink()) {
        throw PackError(ShownName(name) +
                        " is a link to a folder; links to folders are not followed (exclude it "
                        "or copy the folder)");
      }
      continue;
    }
    if (const auto reason = BadNameReason(name)) {
      throw PackError("refused file name " + ShownName(name) + ": " + *reason);
    }
    // Links are followed here: one to a regular file is shipped with the bytes it leads to, a
    // dangling one is refused.
    if (!entry.is_regular_file()) {
      throw PackError(ShownName(name) + " is not a regular file");
    }
    const FileRule* rule = rules.RuleFor(name);
    if (rule == nullptr) {
      throw PackError("no [[files]] rule matches " + ShownName(name) +
                      " (add a rule or a [source] exclude pattern)");
    }
    const std::uint64_t size = entry.file_size();
    if (size > kMaxManifestSize) {
      throw PackError(ShownName(name) + " is " + std::to_string(size) +
                      " bytes; manifest sizes end at 2147483647");
    }
    files.push_back({name, rule, entry.path(), size, "the file " + ShownName(name)});
  }
  return files;
}

// Plans the bundles of the source tree and checks their names and rules before anything is
// built, then builds them.
BuiltBundles BuildSourceBundles(const PackRequest& request, std::vector<ShippedFile>& files) {
  const PackRules& rules = request.rules;
  // Needs rules.bundleSource to be set; ListShipped calls this only then.
  const std::vector<PlannedBundle> plans = PlanBundles(*rules.bundleSource, rules.exclude);
  std::vector<const FileRule*> bundleRules;
  for (const PlannedBundle& plan : plans) {
    const std::string from =
        plan.assets.empty() ? "" : " (built from " + Quoted(plan.assets.front().file) + ")";
    if (const auto reason = BadNameReason(plan.name)) {
      throw PackError("refused bundle name " + ShownName(plan.name) + from + ": " + *reason);
    }
    const FileRule* rule = rules.RuleFor(plan.name);
    if (rule == nullptr) {
      throw PackError("no [[files]] rule matches the bundle " + ShownName(plan.name) + from +
                      " (add a rule for it)");
    }
    bundleRules.push_back(rule);
  }
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::function<void(std::size_t, std::size_t)> progress = [&](std::size_t done,
                                                                     std::size_t total) {
    if (request.progress) {
      PackProgress state;
      state.stage = PackProgress::Stage::Bundles;
      state.bundlesDone = done;
      state.bundlesTotal = total;
      request.progress(state);
    }
  };
  BuiltBundles built =
      BuildBundles(plans, request.threads > 0 ? request.threads : cores, progress, request.cancel);
  // bundleRules was filled in plan order, so built.bundles must keep that order for index i to
  // pair a bundle with its own rule.
  for (std::size_t i = 0; i < built.bundles.size(); ++i) {
    const BuiltBundles::Bundle& bundle = built.bundles[i];
    if (bundle.size > kMaxManifestSize) {
      throw PackError("the bundle " + ShownName(bundle.name) + " is " +
                      std::to_string(bundle.size) + " bytes; manifest sizes end at 2147483647");
    }
    files.push_back({bundle.name, bundleRules[i], bundle.file, bundle.size,
                     "the bundle " + ShownName(bundle.name)});
  }
  return built;
}

// Every name the server set writes must be distinct, and none may be the folder of another.
void CheckServerNames(const std::vector<ShippedFile>& files) {
  std::map<std::string, std::string> outputs{{GameGlobal::versionFileName, "the manifest"}};
  const auto add = [&](const std::string& output, const std::string& what) {
    // emplace keeps the first holder of a name, which the message can then show. A zipped file a
    // and a file a.zip meet here, as both would be written to a.zip.
    const auto [it, added] = outputs.emplace(output, what);
    if (!added) {
      throw PackError("server file " + ShownName(output) + " would be both " + it->second +
                      " and " + what);
    }
  };
  for (const ShippedFile& file : files) {
    add(file.name, file.what);
    if (file.rule->zip > 0) {
      add(file.name + ".zip", "the archive of " + file.what);
    }
  }
  for (const auto& [output, what] : outputs) {
    // Looks up each parent path in turn: for ui/login/x first ui, then ui/login. Outputs a.zip and
    // a.zip/b clash, since a.zip would have to be both file and folder.
    for (std::size_t slash = output.find('/'); slash != std::string::npos;
         slash = output.find('/', slash + 1)) {
      if (const auto it = outputs.find(output.substr(0, slash)); it != outputs.end()) {
        throw PackError("server file " + ShownName(it->first) + " (" + it->second +
                        ") would also be the folder of " + what);
      }
    }
  }
}

}  // namespace

void CheckFolders(const PackRequest& request) {
  std::error_code ec;
  const std::optional<fs::path>& bundles = request.rules.bundleSource;
  if (request.source.empty() && !bundles) {
    throw PackUsageError(
        "nothing to pack: give a source folder, or a [bundles] source in the rules file");
  }
  if (!request.source.empty()) {
    // With the error code, a folder that cannot be examined counts as missing instead of throwing.
    if (!fs::is_directory(request.source, ec)) {
      throw PackUsageError("source folder " + Quoted(request.source) + " does not exist");
    }
    CheckOutputsOutside(request, request.source, "source folder");
  }
  if (bundles) {
    if (!fs::is_directory(*bundles, ec)) {
      throw PackUsageError("bundle source folder " + Quoted(*bundles) + " does not exist");
    }
    CheckOutputsOutside(request, *bundles, "bundle source folder");
  }
  const fs::path server = Canonical(request.serverFolder);
  if (request.builtin) {
    const fs::path builtin = Canonical(request.builtin->folder);
    if (builtin == server) {
      throw PackUsageError("the built-in and the server set cannot share the folder " +
                           Quoted(request.serverFolder));
    }
    // CopyInto takes an empty key to mean no scrambling, so this request would ship plain bytes
    // unnoticed.
    if (request.builtin->needMix && request.builtin->key.empty()) {
      throw PackUsageError("scrambling is on but the key is empty");
    }
  }
  if (request.previousManifest && !fs::is_regular_file(*request.previousManifest, ec)) {
    throw PackUsageError("previous manifest " + Quoted(*request.previousManifest) +
                         " does not exist");
  }
}

ShippedSet ListShipped(const PackRequest& request) {
  ShippedSet shipped;
  std::vector<ShippedFile>& files = shipped.files;
  if (!request.source.empty()) {
    try {
      files = ListSourceFiles(
          Canonical(request.source), request.rules,
          request.rules.bundleSource ? Canonical(*request.rules.bundleSource) : fs::path());
    } catch (const fs::filesystem_error& error) {
      throw PackError(std::string("cannot list the source folder: ") + error.what());
    }
  }
  if (request.rules.bundleSource) {
    shipped.bundles.emplace(BuildSourceBundles(request, files));
  }
  // A directory walk has no set order, so sorting makes the list the same on each run. Equal names
  // may land either way round, as CheckServerNames refuses them next.
  std::sort(files.begin(), files.end(),
            [](const ShippedFile& a, const ShippedFile& b) { return a.name < b.name; });
  CheckServerNames(files);
  return shipped;
}

}  // namespace qorvale::app::pack
