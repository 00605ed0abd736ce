#pragma once

// Fixtures of the display helper tests: bundles with images, atlases and fonts in the
// catalogue, objects made from templates (so that fields are set before the components start,
// as designers set them), and frames of a chosen length on the manual clock.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/DisplayHelpers.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/registry/ComponentRegistry.h"
#include "resources/ResourceTestSupport.h"

namespace qorvale::testing {

// An atlas whose sprites are cut from the 4×4 texture "atlas.png" of the same bundle.
inline BundleEntry AtlasOf(const std::string& name, const std::vector<std::string>& sprites) {
  std::string description = R"({"texture": "atlas.png", "sprites": [)";
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    description += (i > 0 ? ", " : "") + std::string(R"({"name": ")") + sprites[i] +
                   R"(", "rect": [0, 0, 1, 1]})";
  }
  return {name, platform::AssetType::SpriteAtlas, ToBytes(description + "]}")};
}

class DisplayFixture : public ResourceFixture {
 protected:
  // The first frame of a run is 0 long; it is over before a test makes its objects.
  DisplayFixture() {
    components::RegisterDisplayHelpers(runtime->components());
    engine().RunFrame();
  }

  // The atlas `name` for HotResManager.ReadAtlas, holding these sprites.
  void AddAtlas(const std::string& name, const std::vector<std::string>& sprites) {
    std::string lowered = name;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    AddEntry("atlas_" + lowered, ePath::ePath_PersistantDataPath,
             {AtlasOf(lowered, sprites),
              {"atlas.png", platform::AssetType::Texture, EncodeImage(4, 4)}});
  }

  // The general resource bundle with these assets, loaded as Resource_.
  void AddResources(const std::vector<BundleEntry>& assets) {
    AddEntry("res", ePath::ePath_PersistantDataPath, assets);
    HotResManager::Resource_() = HotResManager::GetAssetBundle("res");
  }

  // One object made from a template description (see ObjectTemplate.h).
  platform::SceneObject* Make(const std::string& description) {
    const auto bytes = ToBytes(description);
    return platform::ObjectTemplate::Parse("test.tpl", bytes)
        ->Instantiate(engine(), runtime->components());
  }

  // A frame `seconds` after the one before.
  void Frame(double seconds) {
    dynamic_cast<platform::ManualClock&>(engine().clock()).Advance(seconds);
    engine().RunFrame();
  }

  // The console lines at warning or error level.
  std::vector<std::string> Complaints() const {
    std::vector<std::string> lines;
    for (const auto& line : console) {
      if (line.starts_with("warning: ") || line.starts_with("error: ") ||
          line.starts_with("exception: ")) {
        lines.push_back(line);
      }
    }
    return lines;
  }
};

}  // namespace qorvale::testing
