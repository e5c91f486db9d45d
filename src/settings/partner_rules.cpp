#include "settings/partner_rules.h"

#include "settings/serial_setting_rules.h"

namespace kestrel {

bool ApplyPartnerChoice(TransferOptions& options, int32_t selection) {
  if (selection != PartnerGeneral && selection != PartnerWrenbridge) return false;
  options.partnerSoftType = selection;
  if (selection != PartnerWrenbridge) return false;
  options.handshakeType = HandshakeNone;
  applyHandshake(HandshakeNone, options.line);
  return true;
}

}  // namespace kestrel
