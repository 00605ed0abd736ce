#pragma once

#include <google/protobuf/message.h>

#include <stdexcept>
#include <string>

#include "platform/lua/LuaApi.h"

namespace qorvale::lua::pb {

// Bad input to the module, reported to the script as an error value.
class PbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills `message` from the table at `index` and serializes it (deterministically,
// so equal tables give equal bytes). Throws PbError naming the field at fault.
std::string Encode(lua_State* L, int index, google::protobuf::Message& message);

// Parses `bytes` into `message` and pushes it as a table. Throws PbError when the
// bytes are no such message.
void Decode(lua_State* L, std::string_view bytes, google::protobuf::Message& message);

}  // namespace qorvale::lua::pb
