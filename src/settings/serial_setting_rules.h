// What the serial settings dialog shows and what its OK writes, without the widgets.
//
// The dialog's lists are drop-down lists over fixed value tables; the form below is the
// state the dialog opens with (from a copy of the options and the open port's
// properties), and a choice is the four selected list indices when OK is pressed.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/line_settings.h"
#include "platform/serial_port.h"

namespace kestrel {

// The lists' values in list order (the dialog shows them in the user's language), and
// the stop-bit texts, which are numbers.
inline constexpr std::array<Parity, 3> kParityValues = {Parity::None, Parity::Odd, Parity::Even};
inline constexpr std::array<const char*, 3> kStopBitTexts = {"     1", "   1.5", "     2"};
inline constexpr std::array<StopBits, 3> kStopBitValues = {StopBits::One, StopBits::OneAndHalf,
                                                           StopBits::Two};
inline constexpr std::array<int32_t, 3> kHandshakeValues = {0, 1, 2};
inline constexpr int kDataBits = 8;

struct SerialSettingsForm {
  // False when the port's properties could not be read: the lists stay empty and OK
  // keeps the current settings.
  bool filled = false;
  std::vector<uint32_t> baudRates;  // the baud list, in list order
  int baudIndex = 0;
  int parityIndex = 0;
  int stopBitsIndex = 0;
  int handshakeIndex = 0;
  bool handshakeEnabled = true;  // no handshake choice while the partner is Wrenbridge
};

// The form for the options copied in (line settings, handshake type, partner type) and
// the port's properties (nullptr: they could not be read). A speed the list does not
// hold (one from the settings file or the command line) is added to it in order and
// selected, so that OK keeps it; another value found in no table selects the first entry.
SerialSettingsForm SerialSettingsFormFor(const LineSettings& line, int32_t handshakeType,
                                         int32_t partnerSoftType, const CommProperties* props);

struct SerialSettingsChoice {
  int baudIndex = 0;
  int parityIndex = 0;
  int stopBitsIndex = 0;
  int handshakeIndex = 0;
};

// OK: writes the speed, parity and stop bits into line and the handshake type,
// all taken from the value tables at the chosen indices; the handshake type only while
// the form offers the choice (with Wrenbridge it stays the one chosen before). Returns
// false and changes nothing when the form is not filled or an index lies outside its
// list. The flow-control bits are the caller's next step (applyHandshake).
bool ApplySerialSettingsChoice(const SerialSettingsForm& form, const SerialSettingsChoice& choice,
                               LineSettings& line, int32_t& handshakeType);

// The line's flow control for a handshake type (0 none, 1 RTS/CTS, 2 XON/XOFF with the
// characters DC1/DC3; any other value counts as none); RTS is raised. Touches no port.
void applyHandshake(int32_t handshakeType, LineSettings& line);

}  // namespace kestrel
