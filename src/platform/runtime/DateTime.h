#pragma once

#include <cstdint>

namespace qorvale::platform {

// Current local time as ticks: 100-nanosecond intervals since 0001-01-01 00:00.
std::int64_t LocalTicksNow();
// Current time as a file time: 100-nanosecond intervals since 1601-01-01 00:00 UTC.
std::int64_t FileTimeNow();

}  // namespace qorvale::platform
