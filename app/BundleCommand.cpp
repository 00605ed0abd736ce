/*
 * Lists the entries of an asset bundle, and builds a new bundle from NAME=FILE arguments. Building
 * takes two passes: the first reads the files into memory and picks their types, the second
 * decodes each input as a check and hands its original bytes to the writer. The passes are
 * separate because a sprite or atlas may name a texture that comes later on the command line. The
 * output file is written after the last input has passed.
 */
#include "app/BundleCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>

#include "app/RunCommand.h"
#include "platform/assets/BundleArchive.h"
#include "platform/assets/BundleWriter.h"

namespace qorvale::app {

namespace {

using platform::AssetType;

struct Input {
  std::string name;
  std::filesystem::path file;
  AssetType type;
  std::vector<std::uint8_t> bytes;
};

}  // namespace

int RunBundleList(const std::filesystem::path& file, std::ostream& out, std::ostream& err) {
  std::shared_ptr<const platform::BundleArchive> archive;
  try {
    archive = platform::BundleArchive::OpenFile(file);
  } catch (const platform::BundleError& error) {
    err << "qorvale bundle ls: " << error.what() << '\n';
    return 1;
  }
  // The longest name sets the width of the first column, so the whole list is walked once before
  // anything is printed.
  std::size_t width = 0;
  for (const auto& entry : archive->entries()) {
    width = std::max(width, entry.name.size());
  }
  for (const auto& entry : archive->entries()) {
    // std::setw holds for the next item alone, while std::left and std::right stay in force, so
    // each row sets its alignment again.
    out << std::left << std::setw(static_cast<int>(width)) << entry.name << "  " << std::setw(8)
        << platform::AssetTypeName(entry.type) << ' ' << std::right << std::setw(12) << entry.size
        << '\n';
  }
  return 0;
}

AssetType AssetTypeForFile(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  // Lowercasing lets .PNG match .png. The lambda takes an unsigned char because std::tolower is
  // undefined for negative values other than EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::map<std::string, AssetType> kTypes = {
      {".png", AssetType::Texture},       {".jpg", AssetType::Texture},
      {".jpeg", AssetType::Texture},      {".wav", AssetType::AudioClip},
      {".ttf", AssetType::Font},          {".otf", AssetType::Font},
      {".tpl", AssetType::Template},      {".scene", AssetType::Scene},
      {".atlas", AssetType::SpriteAtlas}, {".sprite", AssetType::Sprite},
  };
  const auto it = kTypes.find(extension);
  return it != kTypes.end() ? it->second : AssetType::Text;
}

int RunBundleMake(const std::filesystem::path& out, const std::vector<std::string>& assets,
                  std::ostream& err) {
  std::vector<Input> inputs;
  for (const auto& argument : assets) {
    const auto equals = argument.find('=');
    // The split is at the first '=', so a=b=c means the name a and the file b=c. An empty name or
    // an empty file is refused as a usage error, before that file is opened.
    if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size()) {
      err << "qorvale bundle make: --asset wants NAME=FILE, not '" << argument << "'\n";
      return kExitUsage;
    }
    Input input{argument.substr(0, equals), argument.substr(equals + 1), AssetType::Text, {}};
    input.type = AssetTypeForFile(input.file);
    std::ifstream in(input.file, std::ios::binary);
    if (!in) {
      err << "qorvale bundle make: " << input.file.string() << ": " << std::strerror(errno) << '\n';
      return 1;
    }
    input.bytes.assign(std::istreambuf_iterator<char>(in), {});
    inputs.push_back(std::move(input));
  }

  // Sprites and atlases name textures among the inputs.
  const platform::TextureLookup textures =
      [&](const std::string& name) -> std::shared_ptr<const platform::Texture2D> {
    // The texture is decoded afresh on each call. When two inputs share a name, the first one that
    // is a texture is used, and a name that matches no texture gives null.
    for (const auto& input : inputs) {
      if (input.name == name && input.type == AssetType::Texture) {
        return platform::Texture2D::Decode(name, input.bytes);
      }
    }
    return nullptr;
  };
  platform::BundleWriter writer;
  try {
    for (const auto& input : inputs) {
      try {
        // The decoded asset is dropped; the call is made for the AssetError it throws on bad data.
        // What goes into the bundle is the bytes as read.
        platform::DecodeAsset(input.type, input.name, input.bytes, textures);
      } catch (const platform::AssetError& error) {
        // Thrown again with the type, name and file added, because the outer handler prints just
        // the message and no longer knows which input it was about.
        throw platform::AssetError(std::string(platform::AssetTypeName(input.type)) + " '" +
                                   input.name + "' (" + input.file.string() + "): " + error.what());
      }
      writer.Add(input.name, input.type, input.bytes);
    }
    writer.FinishToFile(out);
  } catch (const platform::AssetError& error) {
    err << "qorvale bundle make: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace qorvale::app
