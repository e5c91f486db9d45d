// The device control block <-> termios mapping, as pure functions so that it can be
// checked without a device (a pseudo-terminal, for one, forces 8 data bits and no
// parity whatever it is asked for).
//
// Block -> termios: raw mode always (no echo, no line editing, no signals, no output
// processing), CLOCAL|CREAD; BaudRate to the speed when termios names it; ByteSize to
// CSIZE; Parity to PARENB/PARODD (mark and space with CMSPAR); fParity to INPCK;
// StopBits 1 (one and a half) and 2 to CSTOPB; fOutxCtsFlow or RTS handshake control to
// CRTSCTS; fOutX/fInX to IXON/IXOFF; XonChar/XoffChar to VSTART/VSTOP.
// termios -> block: the same fields back, the rest taken from a shadow block.
#pragma once

#include <termios.h>

#include <cstdint>

#include "platform/dcb.h"

namespace kestrel {

// false when the block asks for what termios cannot express (ByteSize outside 5..8,
// Parity above 4, StopBits above 2); t is then unchanged. standardSpeed tells whether
// the rate was set in t; when it is false the caller sets it another way.
bool DcbToTermios(const Dcb& dcb, termios& t, bool& standardSpeed);

// The block a device holds: shadow for the fields termios has no place for, the rest
// from t. rate is the speed (from the termios table or the driver).
Dcb DcbFromTermios(const termios& t, const Dcb& shadow, uint32_t rate);

// 0 when termios has no name for the code.
uint32_t RateOfSpeedCode(speed_t code);

}  // namespace kestrel
