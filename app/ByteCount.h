#pragma once

#include <cstdint>
#include <string>

namespace qorvale::app {

// "512 B", "1.5 KiB", "84.0 MiB": a size as a person reads it.
std::string ByteCount(std::uint64_t bytes);

}  // namespace qorvale::app
