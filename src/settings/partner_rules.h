// The partner-software choice and what it does to the handshake.
//
// Wrenbridge (the Macintosh companion program) runs without flow control: choosing it
// forces the handshake type to None, and while it is the partner the serial settings
// offer no handshake choice. Choosing the general terminal software afterwards leaves
// the handshake as it is.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>

#include "settings/transfer_options.h"

namespace kestrel {

// OK in the partner dialog: sets partnerSoftType to selection (0 general, 1 Wrenbridge;
// any other value is ignored and false returned). For Wrenbridge, also sets
// handshakeType to None, gives line no flow control (RTS held on) and returns true: the
// caller then applies line to the open port.
bool ApplyPartnerChoice(TransferOptions& options, int32_t selection);

// Whether the serial settings offer a handshake choice for this partner.
inline bool HandshakeSelectable(int32_t partnerSoftType) {
  return partnerSoftType != PartnerWrenbridge;
}

}  // namespace kestrel
