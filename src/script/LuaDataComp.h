#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Component.h"
#include "platform/lua/State.h"
#include "platform/registry/ComponentRegistry.h"

namespace qorvale {

// The identity scripts give a scene object: the game entity it shows (UID, reported back
// by the pick component) and a number of the scripts' own. No behaviour.
class LuaDataComp : public platform::Component {
 public:
  std::string UID;
  std::int32_t ID = 0;

  const char* TypeName() const override { return "LuaDataComp"; }
};

namespace script {

// For templates; a registry that already knows the type is left as it is.
void RegisterLuaDataComp(platform::ComponentRegistry& registry);
// For scripts, with UID and ID readable and writable.
void RegisterLuaDataComp(lua::State& state);

}  // namespace script

}  // namespace qorvale
