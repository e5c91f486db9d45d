/*
 * Sets the partner software and derives the line's flow control from EffectiveHandshake through
 * applyHandshake.
 */
#include "settings/partner_rules.h"

#include "settings/serial_setting_rules.h"

namespace kestrel {

bool ApplyPartnerChoice(TransferOptions& options, int32_t selection) {
  if (selection != PartnerGeneral && selection != PartnerWrenbridge) return false;
  options.partnerSoftType = selection;
  const LineSettings before = options.line;
  applyHandshake(EffectiveHandshake(options), options.line);
  if (selection == PartnerWrenbridge) return true;
  // applyHandshake also raised RTS and may have reset the XON/XOFF characters; restoring before
  // undoes that when the handshake itself is unchanged.
  if (options.line.handshake == before.handshake) {
    options.line = before;  // nothing changes for the port
    return false;
  }
  return true;
}

}  // namespace kestrel
