/*
 * Loads and runs a binding chunk, turning a load or run failure into a C++ exception.
 */
#include "platform/lua/Natives.h"

#include <stdexcept>

namespace qorvale::lua::detail {

void RunBindingChunk(lua_State* L, std::string_view code, const char* chunk_name, int results) {
  if (luaL_loadbuffer(L, code.data(), code.size(), chunk_name) != 0) {
    const std::string message = lua_tostring(L, -1);
    // Drops the message, already copied, and the argument table under it.
    lua_pop(L, 2);
    throw std::logic_error(message);
  }
  // lua_pcall expects the function below its argument.
  lua_insert(L, -2);
  if (lua_pcall(L, 1, results, 0) != 0) {
    const std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw std::logic_error(message);
  }
}

}  // namespace qorvale::lua::detail
