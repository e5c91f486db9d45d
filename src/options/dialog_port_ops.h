// What the settings dialogs do to the open port on OK: give the block the flow-control
// bits of a handshake type, and apply it to the port keeping what the driver accepted.
#pragma once

#include "platform/dcb.h"
#include "platform/serial_port.h"
#include "serial/transfer_options.h"

namespace kestrel::ui {
namespace {

// No CTS or XON/XOFF flow control and RTS held on for every type; then RTS/CTS adds CTS
// output flow control with RTS handshaking, XON/XOFF adds both XON/XOFF directions with
// its characters and limits (and stops transmitting while XOFF is in force).
inline void applyHandshakeBits(int32_t type, Dcb& dcb) {
  using namespace dcbflag;
  dcb.flags = (dcb.flags & ~(OutxCtsFlow | OutX | InX | RtsControlMask)) | (1u << RtsControlShift);
  if (type == HandshakeRtsCts) {
    dcb.flags = (dcb.flags & ~RtsControlMask) | OutxCtsFlow | (2u << RtsControlShift);
  } else if (type == HandshakeXonXoff) {
    dcb.flags = (dcb.flags & ~TxContinueOnXoff) | OutX | InX;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 0;
    dcb.XoffLim = 2;
  }
}

// Applies dcb to the open port (if any) and reads back what the driver accepted.
inline void applyToOpenPort(SerialPort* port, Dcb& dcb) {
  if (!port) return;
  port->setState(dcb);
  Dcb accepted = dcb;
  if (port->getState(accepted)) dcb = accepted;
}

}  // namespace
}  // namespace kestrel::ui
