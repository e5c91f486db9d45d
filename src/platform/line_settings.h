// LineSettings: the serial line's settings as one typed value (speed, parity, stop bits,
// handshake, the XON/XOFF characters, the modem lines), carried from the user's settings
// to the port. Always 8 data bits.
//
// LineApplyResult: what a port did with a LineSettings value. A device may refuse a
// setting without failing the call that asked for it (a pseudo-terminal clears parity, a
// 16550A keeps its old speed for a rate it cannot make), so a port reads its settings
// back after applying them and names every field that did not take.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

enum class Parity : uint8_t { None, Odd, Even, Mark, Space };
enum class StopBits : uint8_t { One, OneAndHalf, Two };
enum class Handshake : uint8_t { None, RtsCts, XonXoff };

// The speed a line gets when the user never chose one: what current serial adapters and
// terminal programs start with.
inline constexpr uint32_t kDefaultLineSpeed = 115200;

struct LineSettings {
  uint32_t speed = kDefaultLineSpeed;  // bits per second; any rate the driver accepts
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
  Handshake handshake = Handshake::None;
  uint8_t xonChar = 0x11;
  uint8_t xoffChar = 0x13;
  bool dtr = true;  // DTR raised
  bool rts = true;  // RTS raised (RTS/CTS handshake hands RTS to the driver)
  // Received bytes are checked against the parity (termios INPCK). Only meaningful with
  // a parity other than None; a transfer turns it off while it runs.
  bool parityCheck = true;
  // We send XOFF/XON to pace the partner even when the handshake is not XON/XOFF (the
  // receiving side of a transfer with flow control).
  bool pauseInputWithXoff = false;

  bool operator==(const LineSettings&) const = default;
};

// One field a device did not take.
enum class LineField : uint8_t { Speed, Parity, StopBits, Handshake, XonXoffChars, Device };

// For LineField::Device: what could not be done with the device at all.
enum class LineDeviceFault : uint8_t {
  None,
  CannotReadSettings,   // reading its settings failed (errorNumber)
  CannotApplySettings,  // writing its settings failed (errorNumber)
  CannotConfigure,      // it reports no properties: not a port that can be configured
  NoPortOpen,           // there is no open port to apply settings to
};

// A refusal is typed, not worded: each front end says it in the user's language.
struct LineRefusal {
  LineField field = LineField::Device;
  // What was asked and what the device kept: the speed in bits per second; the Parity,
  // StopBits or Handshake value as its number; the XON/XOFF characters as
  // xon * 256 + xoff.
  uint32_t asked = 0;
  uint32_t kept = 0;
  // LineField::Device only.
  LineDeviceFault fault = LineDeviceFault::None;
  int errorNumber = 0;  // the system's error number; 0 when there is none
  std::string device;   // the device's path, when known
};

struct LineApplyResult {
  std::vector<LineRefusal> refused;

  bool ok() const { return refused.empty(); }
  bool refusedField(LineField field) const;
  // The refusal of one field, or null.
  const LineRefusal* find(LineField field) const;
  // A result holding one refusal of the device itself.
  static LineApplyResult deviceFault(LineDeviceFault fault, int errorNumber = 0,
                                     std::string device = "");
};

// Names as the settings file and the command line write them.
std::string_view ParityName(Parity p);        // "none", "odd", "even", "mark", "space"
std::string_view StopBitsName(StopBits s);    // "1", "1.5", "2"
std::string_view HandshakeName(Handshake h);  // "none", "rts-cts", "xon-xoff"
std::optional<Parity> ParseParity(std::string_view text);
std::optional<StopBits> ParseStopBits(std::string_view text);
std::optional<Handshake> ParseHandshake(std::string_view text);

// "115200 8N1" style: speed, data bits, parity letter (N O E M S), stop bits.
std::string DescribeLineSettings(const LineSettings& s);

}  // namespace kestrel
