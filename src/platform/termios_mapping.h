// LineSettings <-> termios, as pure functions so that the mapping can be checked without
// a device (a pseudo-terminal, for one, forces 8 data bits and no parity whatever it is
// asked for).
//
// Settings -> termios: raw mode always (no echo, no line editing, no signals, no output
// processing), CLOCAL|CREAD, 8 data bits; the speed when termios names it; parity to
// PARENB/PARODD (mark and space with CMSPAR); parityCheck to INPCK; 1.5 and 2 stop
// bits to CSTOPB; RTS/CTS to CRTSCTS; XON/XOFF to IXON|IXOFF (pauseInputWithXoff adds
// IXOFF alone) with the characters as VSTART/VSTOP. The modem lines are no termios
// matter: the port drives them.
#pragma once

#include <termios.h>

#include <cstdint>

#include "platform/line_settings.h"

namespace kestrel {

// standardSpeed tells whether the rate was set in t; when it is false the caller sets
// it through the driver's custom speeds.
void LineSettingsToTermios(const LineSettings& settings, termios& t, bool& standardSpeed);

// The settings t holds at rate (from the termios table or the driver). What termios
// cannot tell apart is taken from asked: one and a half stop bits (termios has one
// "more than one" flag) and the modem lines.
LineSettings LineSettingsFromTermios(const termios& t, uint32_t rate, const LineSettings& asked);

// Every field of asked that got did not keep, each with both values. A speed within
// 1% of the one asked counts as taken: drivers round to what their clock divides into.
LineApplyResult CompareLineSettings(const LineSettings& asked, const LineSettings& got);

// 0 when termios has no name for the code.
uint32_t RateOfSpeedCode(speed_t code);

}  // namespace kestrel
