// Unix seconds from a ZMODEM file header to the time a received file is given.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/file_system.h"

namespace kestrel {

// Seconds below 86400 (the first day) give 1970-01-01 00:00:00; later times up to the
// end of 2037 give their exact UTC time. 2038 and later are outside the calendar range
// the receiver keeps and give no time (the file keeps the time of its writing).
std::optional<FileTimePoint> ReceivedFileTime(uint32_t seconds);

}  // namespace kestrel
