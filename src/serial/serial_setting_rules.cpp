/*
 * Translates between a Dcb plus a handshake type and the list indices the serial settings dialog
 * shows. SerialSettingsFormFor turns the current values into indices, and
 * ApplySerialSettingsChoice checks the chosen indices against the same form and writes the values
 * back. The apply step must get the form built earlier, because its baud index refers to that
 * form's baudRates.
 */
#include "serial/serial_setting_rules.h"

#include "serial/baud_table.h"
#include "serial/partner_rules.h"
#include "serial/transfer_options.h"

namespace kestrel {
namespace {

// A value missing from the table maps to index 0, so an unknown parity is shown as the first entry
// instead of failing.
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
  // Without port properties the form stays unfilled: only handshakeEnabled is set, and
  // ApplySerialSettingsChoice later refuses the form.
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
  // Any index out of range, such as -1 from a list with no selection, rejects the whole choice and
  // leaves dcb and handshakeType untouched.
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

}  // namespace kestrel
