#include "engine/unix_time.h"

namespace kestrel {

namespace {
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kYear2038 = 2145916800;  // 2038-01-01 00:00:00 UTC
constexpr uint64_t kTicksPerSecond = 10000000;  // file times count 100 ns
}  // namespace

bool UnixTimeToFileTime(uint32_t seconds, FileTime& fileTime) {
  if (seconds >= kYear2038) return false;
  // The calendar conversion drops the time of day on the first day.
  if (seconds < kSecondsPerDay) seconds = 0;
  fileTime = kFileTimeUnixEpoch + uint64_t(seconds) * kTicksPerSecond;
  return true;
}

}  // namespace kestrel
