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

#include <string>
#include <string_view>

namespace kestrel {

struct PortDeviceCheck {
  std::string device;  // the text without surrounding blanks
  std::string error;   // empty when the device is acceptable; else what to tell the user
  bool ok() const { return error.empty(); }
};

PortDeviceCheck CheckPortDevice(std::string_view text);

}  // namespace kestrel
