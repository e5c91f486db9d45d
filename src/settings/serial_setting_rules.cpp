#include "settings/serial_setting_rules.h"

#include "settings/baud_table.h"
#include "settings/partner_rules.h"
#include "settings/transfer_options.h"

namespace kestrel {
namespace {

template <typename T, size_t N>
int indexOf(const std::array<T, N>& values, int64_t value) {
  for (size_t i = 0; i < N; ++i)
    if (values[i] == value) return int(i);
  return 0;
}

bool inRange(int index, size_t size) { return index >= 0 && size_t(index) < size; }

}  // namespace

SerialSettingsForm SerialSettingsFormFor(const Dcb& dcb, int32_t handshakeType,
                                         int32_t partnerSoftType, const CommProperties* props) {
  SerialSettingsForm form;
  form.handshakeEnabled = HandshakeSelectable(partnerSoftType);
  if (!props) return form;
  form.filled = true;
  form.baudRates = BaudListWithHigherRates(props->maxBaud, props->higherRates);
  form.baudIndex = BaudIndexForRate(form.baudRates, dcb.BaudRate);
  form.parityIndex = indexOf(kParityValues, dcb.Parity);
  form.stopBitsIndex = indexOf(kStopBitValues, dcb.StopBits);
  form.handshakeIndex = indexOf(kHandshakeValues, handshakeType);
  return form;
}

bool ApplySerialSettingsChoice(const SerialSettingsForm& form, const SerialSettingsChoice& choice,
                               Dcb& dcb, int32_t& handshakeType) {
  if (!form.filled || !inRange(choice.baudIndex, form.baudRates.size()) ||
      !inRange(choice.parityIndex, kParityValues.size()) ||
      !inRange(choice.stopBitsIndex, kStopBitValues.size()) ||
      !inRange(choice.handshakeIndex, kHandshakeValues.size()))
    return false;
  dcb.BaudRate = form.baudRates[choice.baudIndex];
  dcb.ByteSize = kDataBits;
  dcb.Parity = kParityValues[choice.parityIndex];
  dcb.StopBits = kStopBitValues[choice.stopBitsIndex];
  handshakeType = kHandshakeValues[choice.handshakeIndex];
  return true;
}

void applyHandshake(int32_t handshakeType, Dcb& dcb) {
  // Every type: no CTS output flow control, no XON/XOFF, RTS held on.
  dcb.flags &= 0xFFFFDCFBu;
  dcb.flags |= 0x1000u;
  if (handshakeType == 1) {
    // RTS/CTS: CTS output flow control, RTS control "handshake".
    dcb.flags &= ~0x1000u;
    dcb.flags |= 0x2004u;
  } else if (handshakeType == 2) {
    // XON/XOFF both ways; output does not continue while we have sent XOFF.
    dcb.flags &= ~dcbflag::TxContinueOnXoff;
    dcb.flags |= dcbflag::OutX | dcbflag::InX;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 0;
    dcb.XoffLim = 2;
  }
}

}  // namespace kestrel
