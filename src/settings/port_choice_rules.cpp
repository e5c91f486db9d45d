/*
 * Trims blanks from the typed device text and classifies it, calling stat on absolute paths to
 * require an existing character device.
 */
#include "settings/port_choice_rules.h"

#include <sys/stat.h>

namespace kestrel {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

PortDeviceCheck CheckPortDevice(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  PortDeviceCheck check{std::string(text), {}};
  const std::string& device = check.device;
  if (device.empty()) {
    check.error = PortDeviceError::Empty;
  } else if (device == "pty") {
    // The virtual null-modem: created when the port is opened.
  } else if (device.find('\0') != std::string::npos || device.front() != '/') {
    // An embedded NUL would cut the path that c_str() hands to stat; "-" also lands here, having
    // no leading slash.
    check.error = PortDeviceError::NotFullPath;
  } else {
    struct stat info {};
    // Any stat failure, not only a missing file, is reported as Missing.
    if (::stat(device.c_str(), &info) != 0) check.error = PortDeviceError::Missing;
    else if (!S_ISCHR(info.st_mode)) check.error = PortDeviceError::NotCharacterDevice;
  }
  return check;
}

}  // namespace kestrel
