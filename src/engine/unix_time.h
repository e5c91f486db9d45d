// Unix seconds from a ZMODEM file header to the platform's file time.
#pragma once

#include <cstdint>

#include "platform/file_system.h"

namespace kestrel {

// Seconds below 86400 (the first day) give 1970-01-01 00:00:00; later times up to the
// end of 2037 give their exact UTC time. 2038 and later cannot be represented in the
// calendar conversion this follows and give false.
bool UnixTimeToFileTime(uint32_t seconds, FileTime& fileTime);

}  // namespace kestrel
