/*
 * Formats a size below 1024 as whole bytes and a larger one by repeated division by 1024, to one
 * decimal.
 */
#include "app/ByteCount.h"

#include <fmt/format.h>

#include <iterator>

namespace qorvale::app {

std::string ByteCount(std::uint64_t bytes) {
  if (bytes < 1024) {
    return fmt::format("{} B", bytes);
  }
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // The second test keeps the index inside the table, so a size of 2048 TiB prints as "2048.0
  // TiB".
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace qorvale::app
