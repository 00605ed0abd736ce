#pragma once

// The LuaJIT C API, with C linkage. Everything in the binding layer includes this
// instead of the LuaJIT headers so the linkage is right in one place.
#include <lua.hpp>
