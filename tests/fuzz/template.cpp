// Object templates and scenes: the first byte chooses (even: a template, odd: a scene), the
// rest is the JSON description. What parses is also made into objects with the platform's
// component types, as the bundle builder checks it and a model read makes it; a refused
// template must leave no object behind.
#include "fuzz/FuzzSupport.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/engine/Engine.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/runtime/PlatformComponents.h"

namespace {

namespace platform = qorvale::platform;
using qorvale::fuzz::Check;

struct World {
  World() : engine(std::make_unique<platform::ManualClock>()) {
    platform::RegisterPlatformComponents(registry);
  }
  platform::Engine engine;
  platform::ComponentRegistry registry;
};

World& TheWorld() {
  static World world;
  return world;
}

template <class Make>
void Instantiate(World& world, Make make) {
  const std::size_t before = world.engine.objects().size();
  try {
    make();
  } catch (const platform::AssetError& error) {
    Check(world.engine.objects().size() == before, "a refused template left objects behind");
    Check(*error.what() != '\0', "an AssetError without a message");
  }
  world.engine.DestroyAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qorvale::fuzz::Input input(data, size);
  const bool scene = (input.Byte() & 1) != 0;
  const auto description = input.Rest();
  World& world = TheWorld();
  try {
    if (scene) {
      const auto parsed = platform::SceneAsset::Parse("fuzz.scene", description);
      Instantiate(world, [&] { parsed->Instantiate(world.engine, world.registry); });
    } else {
      const auto parsed = platform::ObjectTemplate::Parse("fuzz.tpl", description);
      Instantiate(world, [&] {
        const platform::SceneObject* root = parsed->Instantiate(world.engine, world.registry);
        Check(root != nullptr && root->name() == parsed->rootName(),
              "the instance's root is not the template's root");
      });
    }
  } catch (const platform::AssetError& error) {
    Check(*error.what() != '\0', "an AssetError without a message");
  }
  return 0;
}
