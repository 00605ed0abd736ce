#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/assets/Assets.h"
#include "platform/engine/Signal.h"

namespace qorvale::platform {

// Late-bound sprite atlases: a sprite that names its atlas by tag, with the atlas not loaded
// with it, asks for the atlas here. A handler of atlasRequested() finds the atlas and hands it
// to the callback it is given. One manager per runtime, main thread only.
class SpriteAtlasManager {
 public:
  using Deliver = std::function<void(std::shared_ptr<const SpriteAtlas>)>;

  Signal<const std::string&, const Deliver&>& atlasRequested() { return atlasRequested_; }

  // The engine's request for the atlas of `tag`: the atlas the handlers delivered (the last
  // one when several did), or null when none did.
  std::shared_ptr<const SpriteAtlas> RequestAtlas(const std::string& tag);

 private:
  Signal<const std::string&, const Deliver&> atlasRequested_;
};

}  // namespace qorvale::platform
