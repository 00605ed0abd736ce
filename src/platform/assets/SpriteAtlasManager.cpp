/*
 * Emits a request and returns the atlas handed back before Emit returns; the callback writes to a
 * local, so handlers must not keep it.
 */
#include "platform/assets/SpriteAtlasManager.h"

namespace qorvale::platform {

std::shared_ptr<const SpriteAtlas> SpriteAtlasManager::RequestAtlas(const std::string& tag) {
  std::shared_ptr<const SpriteAtlas> delivered;
  const Deliver deliver = [&delivered](std::shared_ptr<const SpriteAtlas> atlas) {
    // A null delivery leaves an earlier handler's atlas in place.
    if (atlas) {
      delivered = std::move(atlas);
    }
  };
  atlasRequested_.Emit(tag, deliver);
  return delivered;
}

}  // namespace qorvale::platform
