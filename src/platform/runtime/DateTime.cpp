/*
 * Reads the system clock as 100-nanosecond intervals since 1970 and moves the count to an earlier
 * epoch by adding a constant; only the tick count also adds the local offset.
 */
#include "platform/runtime/DateTime.h"

#include <chrono>
#include <ctime>

namespace qorvale::platform {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 100-ns intervals from the two epochs to 1970-01-01.
constexpr std::int64_t kTicksAtUnixEpoch = 621'355'968'000'000'000;
constexpr std::int64_t kFileTimeAtUnixEpoch = 116'444'736'000'000'000;

std::int64_t UnixHundredNanoseconds(std::chrono::system_clock::time_point now) {
  return std::chrono::duration_cast<
             std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(
             now.time_since_epoch())
      .count();
}

}  // namespace

std::int64_t LocalTicksNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_gmtoff is in seconds east of UTC, daylight saving included: at UTC+2, 7200 * 10,000,000
  // adds 72,000,000,000 ticks.
  return kTicksAtUnixEpoch + UnixHundredNanoseconds(now) + local.tm_gmtoff * kTicksPerSecond;
}

std::int64_t FileTimeNow() {
  return kFileTimeAtUnixEpoch + UnixHundredNanoseconds(std::chrono::system_clock::now());
}

}  // namespace qorvale::platform
