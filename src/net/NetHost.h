#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/assets/Assets.h"
#include "platform/lua/State.h"

namespace qorvale {

// What the network side needs from the layers above it, set by them: the script host while a
// script state exists, and the reader of sprite atlases. Main thread only.
struct NetHost {
  using RunScriptFunction = std::function<void(const std::string& name)>;
  using ReadAtlas =
      std::function<std::shared_ptr<const platform::SpriteAtlas>(const std::string& tag)>;

  // The current runtime's.
  static NetHost& Current();

  // Null while there is no script state.
  lua::State* scriptState = nullptr;
  // Calls the script function at a global path with no arguments.
  RunScriptFunction runScriptFunction;
  ReadAtlas readAtlas;
};

}  // namespace qorvale
