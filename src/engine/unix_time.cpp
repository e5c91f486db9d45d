#include "engine/unix_time.h"

namespace kestrel {

namespace {
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kYear2038 = 2145916800;  // 2038-01-01 00:00:00 UTC
}  // namespace

std::optional<FileTimePoint> ReceivedFileTime(uint32_t seconds) {
  if (seconds >= kYear2038) return std::nullopt;
  // The calendar conversion drops the time of day on the first day.
  if (seconds < kSecondsPerDay) seconds = 0;
  return FileTimePoint(std::chrono::seconds(seconds));
}

}  // namespace kestrel
