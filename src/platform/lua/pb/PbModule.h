#pragma once

#include "platform/lua/LuaApi.h"

namespace qorvale::lua {

// Opens the `pb` module in the state: `require "pb"` and the global `pb` give the
// same table. Each state has its own set of loaded message types, freed when the
// state closes; opening the module again keeps the types already loaded.
//
//   pb.load(bytes)           true, or false and the error: adds the files of a
//                            serialized FileDescriptorSet (protoc --descriptor_set_out);
//                            a failed load adds nothing
//   pb.encode(type, table)   the payload, or nil and the error
//   pb.decode(type, bytes)   a table, or nil and the error
//
// Decoded tables hold every field without presence (proto3 scalars, with their
// defaults), repeated fields and maps always (empty tables when empty), and fields
// with presence (messages, oneof members, proto2 and proto3 `optional`) only when
// set. Enumerations decode as their value names (numbers for unnamed values),
// 64-bit integers as numbers up to 2^53 in magnitude and as decimal strings beyond.
void OpenPbModule(lua_State* L);

}  // namespace qorvale::lua
