// Why a serial device cannot be opened, locked or used, as typed values. Nothing here
// is worded: the command-line tool and the window each say these in the user's
// language, with the system's own reason (strerror of errorNumber) where there is one.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

enum class OpenFailureReason : uint8_t {
  None,                 // the device opened
  System,               // only the system's reason (errorNumber): missing, no device...
  NoPermission,         // EACCES or EPERM on something that is no device of group dialout
  NoPermissionDialout,  // EACCES or EPERM on a character device of group dialout: user
  InUse,                // another program has it: holder, how
  Folder,               // the path is a folder
  RegularFile,          // the path is a regular file
  NotTerminal,          // another kind of file that is not a terminal (/dev/null)
};

// How another program holds a device.
enum class HeldBy : uint8_t {
  Open,      // it has the device open, and the device refuses a second open (EBUSY)
  LockFile,  // its lock file names it: lockFile
  Flock,     // it holds the device with flock()
};

struct OpenFailure {
  OpenFailureReason reason = OpenFailureReason::None;
  std::string device;   // the path as the user named it
  int errorNumber = 0;  // the system's error number of the failed open; 0 when none
  std::string holder;   // InUse: "minicom (pid 1234)"; empty when it cannot be told
  HeldBy heldBy = HeldBy::Open;
  std::string lockFile;  // InUse by HeldBy::LockFile: the lock file's path
  std::string user;      // NoPermissionDialout: the login name to add to the group

  bool failed() const { return reason != OpenFailureReason::None; }
};

// The device's lock file could not be made; the device is used all the same, so another
// program could open it too.
struct LockWarning {
  std::string device;   // empty: no warning
  std::string place;    // the lock folder, or the lock file that stood in the way
  int errorNumber = 0;  // the system's reason; 0: the lock file kept changing

  bool empty() const { return device.empty(); }
};

// Why a device in a list of choices cannot be used now (found without opening it).
enum class DeviceUse : uint8_t {
  Usable,               // nothing is known against it
  NoPermission,         // we may not open it
  NoPermissionDialout,  // we may not open it, and it belongs to group dialout
  InUse,                // another program has it (holder)
};

struct DeviceState {
  DeviceUse use = DeviceUse::Usable;
  std::string holder;  // InUse: "minicom (pid 1234)"
};

}  // namespace kestrel
