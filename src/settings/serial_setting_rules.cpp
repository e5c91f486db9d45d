/*
 * Builds the serial settings form from the line, the stored handshake type and the port
 * properties. It maps the indices chosen in the form back onto the line and handshake type.
 * applyHandshake turns a handshake type into line flow control.
 */
#include "settings/serial_setting_rules.h"

#include <algorithm>

#include "settings/baud_table.h"
#include "settings/partner_rules.h"
#include "settings/transfer_options.h"

namespace kestrel {
namespace {

template <typename T, size_t N>
int indexOf(const std::array<T, N>& values, T value) {
  // A value not in the array selects index 0 rather than failing.
  for (size_t i = 0; i < N; ++i)
    if (values[i] == value) return int(i);
  return 0;
}

bool inRange(int index, size_t size) { return index >= 0 && size_t(index) < size; }

}  // namespace

SerialSettingsForm SerialSettingsFormFor(const LineSettings& line, int32_t handshakeType,
                                         int32_t partnerSoftType, const CommProperties* props) {
  SerialSettingsForm form;
  form.handshakeEnabled = HandshakeSelectable(partnerSoftType);
  // Without port properties only handshakeEnabled is set and filled stays false, so
  // ApplySerialSettingsChoice refuses any choice.
  if (!props) return form;
  form.filled = true;
  form.baudRates = BaudListWithHigherRates(props->maxBaud, props->higherRates);
  // A rate the user chose elsewhere is kept, not turned into the list's first entry.
  if (std::find(form.baudRates.begin(), form.baudRates.end(), line.speed) == form.baudRates.end() &&
      line.speed > 0)
    form.baudRates.insert(
        std::upper_bound(form.baudRates.begin(), form.baudRates.end(), line.speed), line.speed);
  // A speed of 76800 on the list 110 to 115200 is inserted between 57600 and 115200 and selected;
  // a speed of 0 is not added and selects index 0.
  form.baudIndex = BaudIndexForRate(form.baudRates, line.speed);
  form.parityIndex = indexOf(kParityValues, line.parity);
  form.stopBitsIndex = indexOf(kStopBitValues, line.stopBits);
  // Without a choice the list shows what the line runs with.
  form.handshakeIndex =
      indexOf(kHandshakeValues, form.handshakeEnabled ? handshakeType : int32_t(HandshakeNone));
  return form;
}

bool ApplySerialSettingsChoice(const SerialSettingsForm& form, const SerialSettingsChoice& choice,
                               LineSettings& line, int32_t& handshakeType) {
  // Every index is checked before anything is written, so a false return leaves line and
  // handshakeType as they were.
  if (!form.filled || !inRange(choice.baudIndex, form.baudRates.size()) ||
      !inRange(choice.parityIndex, kParityValues.size()) ||
      !inRange(choice.stopBitsIndex, kStopBitValues.size()) ||
      !inRange(choice.handshakeIndex, kHandshakeValues.size()))
    return false;
  line.speed = form.baudRates[choice.baudIndex];
  line.parity = kParityValues[choice.parityIndex];
  line.stopBits = kStopBitValues[choice.stopBitsIndex];
  // With the choice disabled, the None the form shows is not stored, so the user's handshake
  // survives.
  if (form.handshakeEnabled) handshakeType = kHandshakeValues[choice.handshakeIndex];
  return true;
}

void applyHandshake(int32_t handshakeType, LineSettings& line) {
  // RTS is raised for every handshake type; an unknown type gives no handshake, and RTS/CTS leaves
  // the XON/XOFF characters as they were.
  line.rts = true;
  line.handshake = Handshake::None;
  if (handshakeType == HandshakeRtsCts) {
    line.handshake = Handshake::RtsCts;
  } else if (handshakeType == HandshakeXonXoff) {
    line.handshake = Handshake::XonXoff;
    line.xonChar = 0x11;
    line.xoffChar = 0x13;
  }
}

}  // namespace kestrel
