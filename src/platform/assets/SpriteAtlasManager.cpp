#include "platform/assets/SpriteAtlasManager.h"

#include "platform/runtime/Runtime.h"

namespace qorvale::platform {

namespace {

struct SpriteAtlasManagerState {
  Signal<const std::string&, const SpriteAtlasManager::Deliver&> atlasRequested;
};

}  // namespace

Signal<const std::string&, const SpriteAtlasManager::Deliver&>&
SpriteAtlasManager::atlasRequested() {
  return Runtime::Current().State<SpriteAtlasManagerState>().atlasRequested;
}

std::shared_ptr<const SpriteAtlas> SpriteAtlasManager::RequestAtlas(const std::string& tag) {
  std::shared_ptr<const SpriteAtlas> delivered;
  const Deliver deliver = [&delivered](std::shared_ptr<const SpriteAtlas> atlas) {
    if (atlas) {
      delivered = std::move(atlas);
    }
  };
  atlasRequested().Emit(tag, deliver);
  return delivered;
}

}  // namespace qorvale::platform
