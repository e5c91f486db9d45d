#include "engine/file_info_block.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace kestrel {

namespace {

// Whether the zone's offset from UTC is `offset` a day and more on either side of `utc`:
// then no change of the offset lies near it, and its local time is no other instant's.
bool offsetSteadyAround(time_t utc, long offset) {
  constexpr time_t kSpan = 26 * 3600;  // longer than any change of a zone's offset
  for (const time_t t : {utc - kSpan, utc + kSpan}) {
    struct tm near {};
    if (!localtime_r(&t, &near) || near.tm_gmtoff != offset) return false;
  }
  return true;
}

}  // namespace

int64_t AnnouncedUnixTime(FileTimePoint lastWrite) {
  if (lastWrite <= kEarliestAnnouncedTime) lastWrite = kEarliestAnnouncedTime;
  const time_t utc = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(lastWrite.time_since_epoch()).count());
  struct tm local {};
  if (!localtime_r(&utc, &local)) return static_cast<int64_t>(utc);
  // Away from a change of the offset the way back gives the same instant. mktime looks
  // at the zone's file again on every call (a stat of /etc/localtime for each file of a
  // batch), so it is asked only near a change, where a local time may be ambiguous.
  if (offsetSteadyAround(utc, local.tm_gmtoff)) return static_cast<int64_t>(utc);
  // The calendar fields go back through the local-time rules with the daylight-saving
  // state left open, as the receiver's side does when it sets the time.
  local.tm_isdst = -1;
  time_t back = mktime(&local);
  return back == static_cast<time_t>(-1) ? static_cast<int64_t>(utc) : static_cast<int64_t>(back);
}

int BuildFileInfoBlock(uint8_t* buffer, const std::string& partnerName, uint32_t length,
                       int64_t unixTime, uint32_t mode) {
  std::memset(buffer, 0, kFileInfoBufferSize);

  char info[64];
  unsigned long seconds = unixTime < 0 ? 0ul : static_cast<unsigned long>(unixTime);
  int infoLength = std::snprintf(info, sizeof info, "%lu %lo %o",
                                 static_cast<unsigned long>(length), seconds, mode);

  // The name goes whole or not at all: a shortened name would be another file's name to
  // the receiver (and might end inside a multi-byte character).
  const size_t nameRoom = kFileInfoBufferSize - infoLength - 2;
  if (partnerName.size() > nameRoom || partnerName.find('\0') != std::string::npos) return 0;
  const int n = static_cast<int>(partnerName.size());
  std::memcpy(buffer, partnerName.data(), n);
  buffer[n] = 0;
  std::memcpy(buffer + n + 1, info, infoLength);
  buffer[n + 1 + infoLength] = 0;
  return n + 1 + infoLength + 1;
}

}  // namespace kestrel
