// Checking a host device that the user picks or types for the logical port "COM1:".
//
// A device is named by its absolute path (/dev/ttyUSB0, /dev/serial/by-id/...), or is
// "pty", the virtual null-modem. The path must name an existing character device
// (symbolic links are followed, so the stable /dev/serial/by-id names work).
// Standard input and output ("-") make no sense for the window application and are
// refused here.
//
// Pure apart from stat(); any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

// What is wrong with a device typed or picked; the dialog words it.
enum class PortDeviceError : uint8_t {
  None,
  Empty,               // nothing given
  NotFullPath,         // not an absolute path (nor "pty")
  Missing,             // no such file
  NotCharacterDevice,  // it exists but is no device
};

struct PortDeviceCheck {
  std::string device;  // the text without surrounding blanks
  PortDeviceError error = PortDeviceError::None;
  bool ok() const { return error == PortDeviceError::None; }
};

PortDeviceCheck CheckPortDevice(std::string_view text);

}  // namespace kestrel
