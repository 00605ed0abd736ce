/*
 * Makes LuaDataComp known to two consumers: the component registry, through setters that convert
 * each generic field value, and the Lua state, which binds the same two members directly and names
 * Component as their base.
 */
#include "script/LuaDataComp.h"

namespace qorvale::script {

void RegisterLuaDataComp(platform::ComponentRegistry& registry) {
  if (registry.Find("LuaDataComp") != nullptr) {
    return;
  }
  registry.Register<LuaDataComp>("LuaDataComp")
      .Field("UID", [](LuaDataComp& c, const platform::FieldValue& v) { c.UID = v.AsString(); })
      .Field("ID", [](LuaDataComp& c, const platform::FieldValue& v) { c.ID = v.AsInt(); });
}

void RegisterLuaDataComp(lua::State& state) {
  state.Class<LuaDataComp>("LuaDataComp")
      .Base<platform::Component>()
      .Field("UID", &LuaDataComp::UID)
      .Field("ID", &LuaDataComp::ID);
}

}  // namespace qorvale::script
