/*
 * Plans bundles from a source tree, building nothing: the result says which file becomes which
 * asset of which bundle. Planner::Run walks the top folders, List collects the files of each,
 * Place turns their paths into names with the rules of HotResManager, and Add records them in a
 * map of bundles, so many files can gather in one bundle. A file that is not excluded and cannot
 * be placed throws; it is never skipped in silence. Atlas descriptions are the only files whose
 * contents are read here.
 */
#include "app/pack/BundleTree.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>

#include "app/BundleCommand.h"
#include "app/pack/ContentPacker.h"
#include "core/Utf.h"
#include "platform/assets/BundleArchive.h"
#include "platform/registry/Json.h"
#include "resources/HotResManager.h"

namespace qorvale::app::pack {

namespace {

namespace fs = std::filesystem;
using platform::AssetType;

// Each value has a row in kKinds and a case in Planner::Place; a new kind needs both.
enum class Kind { UI, Atlas, Image, Model, Sound, Fx, Scene, Tiles, Res, Lua, Pb };

struct KindFolder {
  std::string_view folder;
  Kind kind;
  // What the folder holds, for messages about a file it does not.
  std::string_view holds;
};

// Folder names are compared exactly, so "ui" is not the kind "UI". Error messages list the kinds
// in this order.
constexpr KindFolder kKinds[] = {
    {"UI", Kind::UI, "templates (.tpl)"},
    {"Atlas", Kind::Atlas, "atlas descriptions (.atlas) and the images they name"},
    {"Image", Kind::Image, "images (.png, .jpg, .jpeg)"},
    {"Model", Kind::Model, "templates (.tpl)"},
    {"Sound", Kind::Sound, "WAV sounds (.wav)"},
    {"Fx", Kind::Fx, "templates (.tpl)"},
    {"Scene", Kind::Scene, "scenes (.scene)"},
    {"Tiles", Kind::Tiles, "images (.png, .jpg, .jpeg)"},
    {"res", Kind::Res, "any file"},
    {"lua", Kind::Lua, "Lua scripts (.lua)"},
    {"pb", Kind::Pb, "descriptor sets (.pb) and .proto files"},
};

// The same names that Place passes to Add for these kinds, so planning them afterwards adds no
// second bundle.
constexpr const char* kCoreBundles[] = {"pb", "lua", "res"};

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

std::string KindList() {
  std::string list;
  for (const KindFolder& kind : kKinds) {
    list += (list.empty() ? "" : ", ") + std::string(kind.folder);
  }
  return list;
}

// The position of the extension's dot in the last part of `path`; none for a part that has
// no dot or only a leading one (".hidden").
std::size_t ExtensionDot(std::string_view path) {
  // For "a.b/c" the slash is at 3 and the last part starts at 4; the dot at 1 lies before it and
  // belongs to the folder. For "x/.hidden" the dot is at the start, 2, so it does not count
  // either.
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  return dot != std::string_view::npos && dot > start ? dot : std::string_view::npos;
}

// Only the last extension goes: "a.tar.gz" gives "a.tar". Without a dot, npos as the length keeps
// the whole path.
std::string WithoutExtension(std::string_view path) {
  return std::string(path.substr(0, ExtensionDot(path)));
}

// Lower-cased, with its dot; empty when there is none.
std::string ExtensionOf(std::string_view path) {
  const std::size_t dot = ExtensionDot(path);
  std::string extension(dot == std::string_view::npos ? std::string_view{} : path.substr(dot));
  // tolower is undefined for negative values, hence the unsigned char. Lower-casing lets
  // "Photo.PNG" pass as an image.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Expects the lower-case form that ExtensionOf gives.
bool IsImage(const std::string& extension) {
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg";
}

// A file below a kind folder.
struct SourceFile {
  std::string path;  // below the kind folder, "/" between folders
  fs::path file;
  std::uint64_t size = 0;
};

// Works for one run only, since Run moves the bundles out of it. The exclude patterns are held by
// reference and must outlive it.
class Planner {
 public:
  Planner(fs::path root, const std::vector<Glob>& exclude)
      : root_(std::move(root)), exclude_(exclude) {}

  std::vector<PlannedBundle> Run() {
    std::error_code ec;
    std::vector<fs::directory_entry> top;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
      // Tested before any other rule, so a stray file at the top can be excluded instead of
      // stopping the run.
      if (!Excluded(entry.path().filename().string())) {
        top.push_back(entry);
      }
    }
    // The file system lists entries in no fixed order; sorting makes the same tree report the same
    // first error.
    std::sort(top.begin(), top.end());
    for (const fs::directory_entry& entry : top) {
      const std::string name = entry.path().filename().string();
      const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                     [&](const KindFolder& k) { return k.folder == name; });
      // is_directory follows links, so the link has to be tested as well and ahead of the plain
      // folder test, which it would pass.
      if (entry.is_symlink(ec) && entry.is_directory(ec)) {
        throw PackError(Quoted(entry.path()) +
                        " is a link to a folder; links to folders are not followed");
      }
      // With `ec` a failed query does not throw; the entry then counts as no folder and is refused
      // here.
      if (!entry.is_directory(ec)) {
        throw PackError(Quoted(entry.path()) +
                        " lies directly in the bundle source folder; every file goes into the "
                        "folder of its kind (" +
                        KindList() + ")");
      }
      if (kind == std::end(kKinds)) {
        throw PackError(Quoted(entry.path()) + " is no kind of bundle source (the kinds are " +
                        KindList() + ")");
      }
      Place(*kind, List(entry.path()));
    }
    for (const char* core : kCoreBundles) {
      // try_emplace leaves a bundle that already has assets as it is and otherwise makes an empty
      // one.
      bundles_.try_emplace(core).first->second.name = core;
    }
    std::vector<PlannedBundle> plans;
    for (auto& [name, bundle] : bundles_) {
      // Add refuses equal entry names within a bundle, so this order has no ties and does not
      // depend on the order in which files were found.
      std::sort(bundle.assets.begin(), bundle.assets.end(),
                [](const PlannedAsset& a, const PlannedAsset& b) { return a.entry < b.entry; });
      plans.push_back(std::move(bundle));
    }
    return plans;
  }

 private:
  // Takes a path relative to the root with "/" between folders, such as "UI/Login/LoginPanel.tpl",
  // not one relative to the kind folder.
  bool Excluded(const std::string& belowRoot) const {
    return std::any_of(exclude_.begin(), exclude_.end(),
                       [&](const Glob& glob) { return glob.Matches(belowRoot); });
  }

  // The files below a kind folder, sorted by path.
  std::vector<SourceFile> List(const fs::path& folder) const {
    std::vector<SourceFile> files;
    // By default this iterator does not enter linked folders, so a link shows up as a single
    // entry, which is handled below.
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
      const fs::directory_entry& entry = *it;
      if (Excluded(entry.path().lexically_relative(root_).generic_string())) {
        if (entry.is_directory() && !entry.is_symlink()) {
          // Keeps the walk out of an excluded folder. Otherwise files below it would still be
          // listed when the pattern matches only the folder itself. Links are not entered anyway.
          it.disable_recursion_pending();
        }
        continue;
      }
      if (entry.is_directory()) {
        // The iterator would pass over the link's contents without a word, and the bundles would
        // lack them; so it is an error.
        if (entry.is_symlink()) {
          throw PackError(Quoted(entry.path()) +
                          " is a link to a folder; links to folders are not followed");
        }
        continue;
      }
      // Follows links, so a link to a regular file is accepted, while a dangling link or a socket
      // is refused.
      if (!entry.is_regular_file()) {
        throw PackError(Quoted(entry.path()) + " is not a regular file");
      }
      const std::string path = entry.path().lexically_relative(folder).generic_string();
      // Valid UTF-8 survives the way to UTF-16 and back unchanged; a name that comes back
      // different was not valid.
      if (Utf16ToUtf8(Utf8ToUtf16(path)) != path) {
        throw PackError(Quoted(entry.path()) + ": the name is not valid UTF-8");
      }
      files.push_back({path, entry.path(), entry.file_size()});
    }
    // Decides which of two clashing files counts as the first in Add, so the message stays the
    // same from run to run.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
  }

  // Never returns, which the cases in Place rely on: they go straight on to add the file after
  // this check.
  [[noreturn]] static void Refuse(const SourceFile& file, const KindFolder& kind) {
    throw PackError(Quoted(file.file) + ": the " + std::string(kind.folder) + " folder holds " +
                    std::string(kind.holds));
  }

  // Every asset enters a plan through here, so name checks, the duplicate check and the size total
  // hold for all kinds.
  void Add(const std::string& bundle, PlannedAsset asset) {
    if (const auto fault = platform::CheckEntryName(asset.entry)) {
      throw PackError(Quoted(asset.file) + ": its asset name '" + asset.entry + "' " +
                      platform::EntryNameFaultText(*fault));
    }
    // try_emplace keeps the earlier file, so the message can name both. Image/Icon/Item01.png and
    // Image/Icon/Item01.jpg, for example, lose their extensions and both become item01 of
    // image_icon.
    const auto [it, added] = owners_.try_emplace({bundle, asset.entry}, asset.file);
    if (!added) {
      throw PackError(Quoted(it->second) + " and " + Quoted(asset.file) + " would both be asset '" +
                      asset.entry + "' of bundle '" + bundle + "'");
    }
    PlannedBundle& planned = bundles_[bundle];
    planned.name = bundle;
    // BuildBundles sorts by this total to choose which bundle to start first.
    planned.sourceBytes += asset.size;
    planned.assets.push_back(std::move(asset));
  }

  // Leaves importRoot empty; the .proto case fills it in afterwards.
  static PlannedAsset Asset(std::string entry, AssetType type, const SourceFile& file,
                            AssetSource source = AssetSource::File) {
    PlannedAsset asset;
    asset.entry = std::move(entry);
    asset.type = type;
    asset.source = source;
    asset.file = file.file;
    asset.size = file.size;
    return asset;
  }

  // A naming rule applied to the name a script passes; the rules refuse names without the
  // folder they need.
  template <class Rule>
  static auto Named(const SourceFile& file, Rule rule, const std::string& passed) {
    // Turns the rule's exception into an error that names the file. Tiles/Tile_3.png, for
    // instance, passes just "Tile_3", with no map folder for the rule to use.
    try {
      return rule(passed);
    } catch (const std::invalid_argument& error) {
      throw PackError(Quoted(file.file) + ": " + error.what() +
                      ", so no reader could find it (put it into a folder)");
    }
  }

  void Place(const KindFolder& kind, const std::vector<SourceFile>& files) {
    // Atlases are placed as a group, because whether an image belongs there depends on the
    // descriptions around it.
    if (kind.kind == Kind::Atlas) {
      PlaceAtlases(kind, files);
      return;
    }
    for (const SourceFile& file : files) {
      const std::string extension = ExtensionOf(file.path);
      const std::string stem = WithoutExtension(file.path);
      // For the rules that give bundle and asset name together; scenes and the core bundles call
      // Add directly.
      const auto typed = [&](const BundleAsset& names, AssetType type) {
        Add(names.bundle, Asset(names.asset, type, file));
      };
      switch (kind.kind) {
        case Kind::UI:
          if (extension != ".tpl") Refuse(file, kind);
          // The path starts below the kind folder, so the prefix is put back: "Login/LoginPanel"
          // becomes "UI/Login/LoginPanel". Image and Model do the same, while Sound, Fx and Tiles
          // pass the bare stem.
          typed(Named(file, HotResManager::UIName, "UI/" + stem), AssetType::Template);
          break;
        case Kind::Image:
          if (!IsImage(extension)) Refuse(file, kind);
          typed(HotResManager::ImageName("Image/" + stem), AssetType::Texture);
          break;
        case Kind::Model:
          if (extension != ".tpl") Refuse(file, kind);
          typed(HotResManager::ModelName("Model/" + stem), AssetType::Template);
          break;
        case Kind::Sound:
          if (extension != ".wav") Refuse(file, kind);
          typed(HotResManager::SoundName(stem), AssetType::AudioClip);
          break;
        case Kind::Fx:
          if (extension != ".tpl") Refuse(file, kind);
          typed(HotResManager::FxName(stem), AssetType::Template);
          break;
        case Kind::Scene:
          if (extension != ".scene") Refuse(file, kind);
          // The entry keeps its case and extension: Login.scene goes as "Login.scene" into the
          // bundle scene_login.scene.
          Add(HotResManager::SceneBundleName(stem), Asset(file.path, AssetType::Scene, file));
          break;
        case Kind::Tiles:
          if (!IsImage(extension)) Refuse(file, kind);
          typed(Named(file, HotResManager::TileName, stem), AssetType::Texture);
          break;
        case Kind::Res: {
          // As the rule appends ".bytes" to exactly these.
          const std::string passed = file.path.ends_with(".lua") ? file.path : stem;
          // Font/Main.ttf passes "Font/Main", so a Font/Main.otf beside it would claim the same
          // asset and be refused by Add.
          Add("res",
              Asset(HotResManager::ResourceAssetName(passed), AssetTypeForFile(file.path), file));
          break;
        }
        case Kind::Lua:
          if (extension != ".lua") Refuse(file, kind);
          Add("lua", Asset(ScriptName(file, stem), AssetType::Text, file, AssetSource::Script));
          break;
        case Kind::Pb:
          if (extension == ".pb") {
            Add("pb", Asset(file.path, AssetType::Text, file, AssetSource::DescriptorSet));
          } else if (extension == ".proto") {
            // login.proto is stored as "login.pb", so a real login.pb in the same folder clashes
            // with it in Add.
            PlannedAsset asset = Asset(stem + ".pb", AssetType::Text, file, AssetSource::ProtoFile);
            // The kind folder itself, however deep the file lies, so imports are written relative
            // to pb/.
            asset.importRoot = root_ / kind.folder;
            Add("pb", std::move(asset));
          } else {
            Refuse(file, kind);
          }
          break;
        // Cannot be reached after the early return above; it keeps the switch complete over Kind.
        case Kind::Atlas:
          break;
      }
    }
  }

  // "Game/Login" is required as "Game.Login", which the loader takes back to Game/Login.
  static std::string ScriptName(const SourceFile& file, std::string stem) {
    // Slashes become dots below, so a file "Game.Login.lua" would take the same name as
    // Game/Login.lua, and the loader would look for it in a folder Game.
    if (stem.find('.') != std::string::npos) {
      throw PackError(Quoted(file.file) +
                      ": a dot in a script's folder or file name cannot be required (the loader "
                      "reads dots as folders)");
    }
    std::replace(stem.begin(), stem.end(), '/', '.');
    return stem;
  }

  // Each description is a bundle of its own, with the image it names as its texture.
  void PlaceAtlases(const KindFolder& kind, const std::vector<SourceFile>& files) {
    // Points into `files`, which stays unchanged while the map is in use. Excluded files are not
    // in it.
    std::map<std::string, const SourceFile*> byPath;
    for (const SourceFile& file : files) {
      byPath.emplace(file.path, &file);
    }
    std::set<std::string> named;
    for (const SourceFile& file : files) {
      if (ExtensionOf(file.path) != ".atlas") {
        continue;
      }
      // Common.atlas gives the asset common in the bundle atlas_common.
      const BundleAsset names = HotResManager::AtlasName(WithoutExtension(file.path));
      Add(names.bundle, Asset(names.asset, AssetType::SpriteAtlas, file));
      const std::string texture = TextureNamed(file);
      // Add would check this name too, but its message would blame the image; here it names the
      // description that holds the bad name.
      if (const auto fault = platform::CheckEntryName(texture)) {
        throw PackError(Quoted(file.file) + ": its texture name '" + texture + "' " +
                        platform::EntryNameFaultText(*fault));
      }
      // For "Hud/Main.atlas" with texture "main.png" the slash is at 3, so "Hud/" is kept and
      // `beside` is "Hud/main.png". An atlas directly in the folder uses the texture name alone.
      const std::size_t slash = file.path.rfind('/');
      const std::string beside =
          (slash == std::string::npos ? "" : file.path.substr(0, slash + 1)) + texture;
      // Compares exact text, so a texture name whose case differs from the file's is not found,
      // even on a file system that ignores case.
      const auto image = byPath.find(beside);
      if (image == byPath.end()) {
        throw PackError(Quoted(file.file) + ": its texture '" + texture + "' is not beside it (" +
                        Quoted(root_ / kind.folder / beside) + " is missing or excluded)");
      }
      // Stored under the very name the description uses, extension included, because BundleMaker
      // finds the texture of an atlas by comparing entry names. An image named by two atlases is
      // planned into the bundle of each.
      Add(names.bundle, Asset(texture, AssetType::Texture, *image->second));
      named.insert(beside);
    }
    // A second pass, since an image may sort before the description that names it; only now is
    // `named` complete.
    for (const SourceFile& file : files) {
      if (ExtensionOf(file.path) != ".atlas" && !named.contains(file.path)) {
        throw PackError(Quoted(file.file) +
                        ": no atlas description names it as its texture (the Atlas folder holds " +
                        std::string(kind.holds) + ")");
      }
    }
  }

  static std::string TextureNamed(const SourceFile& file) {
    std::ifstream in(file.file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // A file that did not open has failed without reaching its end and is refused here. An empty
    // file passes and is left to the parser.
    if (!in.good() && !in.eof()) {
      throw PackError("cannot read " + Quoted(file.file));
    }
    try {
      const nlohmann::json description = platform::json_input::Parse(bytes);
      if (!description.is_object()) {
        // Thrown inside the try on purpose: the handler below adds the file name, as it does for
        // errors of the JSON helpers.
        throw platform::AssetError("an atlas description must be a JSON object");
      }
      // Planning needs no other member; the whole description is decoded when the bundle is built.
      return platform::json_input::String(
          platform::json_input::Member(description, "texture", "the atlas"),
          "'texture' of the atlas");
    } catch (const platform::AssetError& error) {
      throw PackError(Quoted(file.file) + ": atlas: " + error.what());
    }
  }

  fs::path root_;
  const std::vector<Glob>& exclude_;
  // Keyed by bundle name, which gives the plans their order.
  std::map<std::string, PlannedBundle> bundles_;
  std::map<std::pair<std::string, std::string>, fs::path> owners_;  // bundle and entry
};

}  // namespace

// Folder iterators throw filesystem_error, for example when the root is missing; it becomes a
// PackError so that callers have one type to handle. Errors that name a file pass through
// unchanged.
std::vector<PlannedBundle> PlanBundles(const fs::path& root, const std::vector<Glob>& exclude) {
  try {
    return Planner(root, exclude).Run();
  } catch (const fs::filesystem_error& error) {
    throw PackError(std::string("cannot list the bundle source folder: ") + error.what());
  }
}

}  // namespace qorvale::app::pack
