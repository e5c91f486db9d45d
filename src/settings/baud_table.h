// The baud rates the serial settings dialog offers, and how a port's reported maximum
// (a dwMaxBaud flag of its properties) and a stored rate map onto that list.
//
// Pure functions, no state; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// The rates of the baud list, in list order.
inline constexpr std::array<uint32_t, 15> kBaudTable = {110,   300,   600,    1200,   2400,
                                                        4800,  9600,  14400,  19200,  38400,
                                                        56000, 57600, 115200, 128000, 256000};

// The rate in bits per second that a port's maximum-baud flag stands for. Rates between
// two table entries round down to the lower one; an unknown flag (BAUD_USER included)
// gives 56000.
uint32_t MaxBaudRateForFlag(uint32_t maxBaudFlag);

// The rates offered for a port reporting maxBaudFlag: every table entry from 110 up to
// the last one not above the flag's rate.
std::vector<uint32_t> BaudListForMaxFlag(uint32_t maxBaudFlag);

// The same list followed by the higher rates the device accepts (those above the last
// table rate offered), ascending.
std::vector<uint32_t> BaudListWithHigherRates(uint32_t maxBaudFlag,
                                              const std::vector<uint32_t>& higherRates);

// The list index to select for a rate: the entry equal to it, else 0 (the first, 110).
int BaudIndexForRate(const std::vector<uint32_t>& list, uint32_t rate);

// List entry texts: a rate as "%10d", the data-bit count as "%6d".
std::string FormatBaudEntry(uint32_t rate);
std::string FormatDataBitsEntry(int bits);

}  // namespace kestrel
