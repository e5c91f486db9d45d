// The device control block: the serial line settings as one 28-byte record, the way
// the binary option store of earlier versions kept them ("DCB"). Only reading such a
// store needs it: the program itself carries LineSettings.
//
// The layout is a stored format: little-endian, fields at fixed offsets. Fields with no
// meaning on a termios device (XonLim, XoffLim, ErrorChar, EofChar, EvtChar, the
// reserved words) are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/line_settings.h"

namespace kestrel {

// Bits of Dcb::flags.
namespace dcbflag {
constexpr uint32_t Binary = 1u << 0;
constexpr uint32_t Parity = 1u << 1;  // parity checking on input
constexpr uint32_t OutxCtsFlow = 1u << 2;
constexpr uint32_t OutxDsrFlow = 1u << 3;
constexpr uint32_t DtrControlShift = 4;  // 2 bits: 0 disable, 1 enable, 2 handshake
constexpr uint32_t DtrControlMask = 3u << 4;
constexpr uint32_t DsrSensitivity = 1u << 6;
constexpr uint32_t TxContinueOnXoff = 1u << 7;
constexpr uint32_t OutX = 1u << 8;
constexpr uint32_t InX = 1u << 9;
constexpr uint32_t ErrorChar = 1u << 10;
constexpr uint32_t Null = 1u << 11;
constexpr uint32_t RtsControlShift = 12;  // 2 bits: 0 disable, 1 enable, 2 handshake, 3 toggle
constexpr uint32_t RtsControlMask = 3u << 12;
constexpr uint32_t AbortOnError = 1u << 14;
}  // namespace dcbflag

constexpr uint32_t kDcbSize = 28;

struct Dcb {
  uint32_t DCBlength = kDcbSize;
  uint32_t BaudRate = 0;
  uint32_t flags = 0;
  uint16_t wReserved = 0;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  uint8_t XonChar = 0x11;
  uint8_t XoffChar = 0x13;
  uint8_t ErrorChar = 0;
  uint8_t EofChar = 0;
  uint8_t EvtChar = 0;
  uint16_t wReserved1 = 0;

  bool operator==(const Dcb&) const = default;

  // The stored 28-byte form and back. decode never fails: it reads exactly 28 bytes.
  std::array<uint8_t, kDcbSize> encode() const;
  static Dcb decode(const uint8_t* bytes);
};

// The line settings a stored block stands for. A field the block holds no valid value
// for (a speed of 0, a parity above 4, stop bits above 2) keeps its value from base and
// is named in problems as the field and the value held ("Parity=7"). The handshake is not taken
// from the block: the stored handshake type decides it (applyHandshake).
LineSettings LineSettingsFromDcb(const Dcb& dcb, const LineSettings& base,
                                 std::vector<std::string>& problems);

// The block for settings, as the binary option store keeps it.
Dcb DcbFromLineSettings(const LineSettings& settings);

}  // namespace kestrel
