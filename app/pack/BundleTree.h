#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/pack/PackRules.h"
#include "platform/assets/Assets.h"

namespace qorvale::app::pack {

// How the bytes of a planned asset are made and checked before they go into its bundle.
enum class AssetSource {
  File,           // the file as it is, decoded as the asset's type
  Script,         // a Lua script as it is, compiled
  DescriptorSet,  // a serialized FileDescriptorSet as it is, built into a descriptor pool
  ProtoFile,      // what protoc makes of a .proto file: the descriptor set of it and its imports
};

struct PlannedAsset {
  std::string entry;  // the name in the bundle
  platform::AssetType type = platform::AssetType::Text;
  AssetSource source = AssetSource::File;
  std::filesystem::path file;        // the source file
  std::filesystem::path importRoot;  // of a ProtoFile: the folder its imports are found in
  std::uint64_t size = 0;            // of the source file
};

struct PlannedBundle {
  std::string name;                  // the catalogue name
  std::vector<PlannedAsset> assets;  // sorted by entry name
  std::uint64_t sourceBytes = 0;
};

// The bundles to build from the tree below `root`, sorted by name. Every folder directly
// below the root is one kind of resource, named as the top folder of the names scripts pass
// (or, for the core bundles, as the bundle). A file's path below its kind folder, without its
// extension, gives the name a script passes to the kind's reader; the shell's own naming
// rules turn that name into the bundle name and the asset name the reader looks for:
//
//   file below the root           name passed               bundle / asset
//   UI/Login/LoginPanel.tpl       UI/Login/LoginPanel       ui_login / LoginPanel
//   Atlas/Common.atlas            Common                    atlas_common / common
//   Image/Icon/Item01.png         Image/Icon/Item01         image_icon / item01
//   Model/Hero/Hero01/Hero01.tpl  Model/Hero/Hero01/Hero01  model_hero01 / hero01.tpl
//   Sound/Click.wav               Click                     sound_click / click
//   Fx/Hit01.tpl                  Hit01                     fx_hit01.tpl / hit01.tpl
//   Scene/Login.scene             Login                     scene_login.scene / Login.scene
//   Tiles/Map01/Tile_3.png        Map01/Tile_3              tiles_map01 / tile_3
//   res/Font/Main.ttf             Font/Main                 res / assets/temp/res/font/main
//   lua/Game/Login.lua            Game.Login (require)      lua / Game.Login
//   pb/login.proto                login.pb                  pb / login.pb
//   pb/chat.pb                    chat.pb                   pb / chat.pb
//
// Types follow the kind: templates (.tpl) for UI, models and effects; images (.png, .jpg,
// .jpeg) for images and tiles; WAV sounds; scenes (.scene); atlas descriptions (.atlas), each
// with the image it names as its texture, looked up beside the description and stored under
// the name it gives; in res, the type of the file's extension (as `qorvale bundle make` types
// them), and a path ending in ".lua" keeps that extension in the name passed (res/Config/Data.lua
// is "Config/Data.lua", asset assets/temp/res/config/data.lua.bytes). Scripts are named by their
// path with "." between folders, so no folder or file name of theirs may hold a dot. A .proto
// file becomes the descriptor set protoc makes of it and its imports, found below pb/.
//
// The bundles "pb", "lua" and "res" are always planned, empty when their folder is missing.
// Names matching an `exclude` pattern (taken relative to `root`) are skipped. Throws PackError
// naming the file for a folder that is no kind, a file of a type its kind does not hold, a
// name the rules cannot map, two files that would be one asset, an atlas whose texture is
// missing and an image of the atlas folder that no atlas names.
std::vector<PlannedBundle> PlanBundles(const std::filesystem::path& root,
                                       const std::vector<Glob>& exclude);

}  // namespace qorvale::app::pack
