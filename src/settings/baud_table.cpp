/*
 * Maps a port's maximum-baud flag to a rate, cuts the ascending kBaudTable at that rate, appends
 * device rates above it, and finds and formats entries for the settings list.
 */
#include "settings/baud_table.h"

#include <cstdio>

#include "platform/serial_port.h"

namespace kestrel {

uint32_t MaxBaudRateForFlag(uint32_t flag) {
  using namespace baudflag;
  switch (flag) {
    case B075:
    case B110:
    case B134_5:
    case B150: return 110;
    case B300: return 300;
    case B600: return 600;
    // Flags between table rates fall to the lower entry: B1800 gives 1200 and B7200 gives 4800;
    // the flags below 110 still give 110, the first entry.
    case B1200:
    case B1800: return 1200;
    case B2400: return 2400;
    case B4800:
    case B7200: return 4800;
    case B9600: return 9600;
    case B14400: return 14400;
    case B19200: return 19200;
    case B38400: return 38400;
    case B56K: return 56000;
    case B57600: return 57600;
    case B115200: return 115200;
    case B128K: return 128000;
    default: return 56000;  // BAUD_USER and anything unknown
  }
}

std::vector<uint32_t> BaudListForMaxFlag(uint32_t flag) {
  const uint32_t max = MaxBaudRateForFlag(flag);
  std::vector<uint32_t> list;
  for (uint32_t rate : kBaudTable) {
    // The highest flag, B128K, stops this loop at 128000, so the loop never offers the table's
    // 256000.
    if (rate > max) break;
    list.push_back(rate);
  }
  return list;
}

std::vector<uint32_t> BaudListWithHigherRates(uint32_t maxBaudFlag,
                                              const std::vector<uint32_t>& higherRates) {
  std::vector<uint32_t> list = BaudListForMaxFlag(maxBaudFlag);
  for (uint32_t rate : higherRates)
    if (list.empty() || rate > list.back()) list.push_back(rate);
  return list;
}

int BaudIndexForRate(const std::vector<uint32_t>& list, uint32_t rate) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == rate) return int(i);
  return 0;
}

std::string FormatBaudEntry(uint32_t rate) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d", int(rate));
  return text;
}

std::string FormatDataBitsEntry(int bits) {
  char text[16];
  std::snprintf(text, sizeof text, "%6d", bits);
  return text;
}

}  // namespace kestrel
