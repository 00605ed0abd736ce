#pragma once

#include "platform/lua/State.h"

namespace qorvale::platform::engine {

// DateTime and TimeSpan: moments and lengths as ticks (100 ns; a moment counts from
// 0001-01-01 00:00). Scripts own the values they get; Ticks cross as numbers, exact to
// 2^53 ticks, so a moment of this century is read to about 13 microseconds.
void RegisterDateTime(lua::State& state);

// Pushes the DateTime of a calendar date and time, for other classes' members that give a
// moment. Throws std::out_of_range for a date or time that does not exist.
void PushDateTime(lua_State* L, int year, int month, int day, int hour, int minute, int second);

}  // namespace qorvale::platform::engine
