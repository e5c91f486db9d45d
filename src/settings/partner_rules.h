// The partner-software choice and what it does to the handshake.
//
// Wrenbridge (the Macintosh companion program) runs without flow control: while it is
// the partner the line runs with none and the serial settings offer no handshake choice.
// handshakeType keeps the handshake the user chose all the while, so that choosing the
// general terminal software again brings it back (also after a restart: it is what the
// settings file keeps).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>

#include "settings/transfer_options.h"

namespace kestrel {

// The handshake the line runs with: None while the partner is Wrenbridge, else the one
// the user chose.
inline int32_t EffectiveHandshake(const TransferOptions& options) {
  return options.partnerSoftType == PartnerWrenbridge ? int32_t(HandshakeNone)
                                                      : options.handshakeType;
}

// OK in the partner dialog: sets partnerSoftType to selection (0 general, 1 Wrenbridge;
// any other value is ignored and false returned) and gives line the flow control of the
// effective handshake (RTS held on). Returns true when the caller must apply line to the
// open port: always for Wrenbridge, and for the general software when its handshake
// differs from what the line had.
bool ApplyPartnerChoice(TransferOptions& options, int32_t selection);

// Whether the serial settings offer a handshake choice for this partner.
inline bool HandshakeSelectable(int32_t partnerSoftType) {
  return partnerSoftType != PartnerWrenbridge;
}

}  // namespace kestrel
