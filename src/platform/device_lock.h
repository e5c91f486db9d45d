// Keeping a serial device to ourselves, and saying who has it when another program does.
//
// The lock is the UUCP-style lock file that terminal programs on Linux share:
// "LCK..<name>" in /run/lock (or /var/lock), holding the owner's process id as ten
// ASCII digits and a newline. <name> is the device's path below /dev with '/' turned
// into '_' (symbolic links such as /dev/serial/by-id/... are followed first, so every
// name of one device gives one lock). A lock whose process is gone is stale and is
// taken over (atomically: of any number of programs starting at once, one wins). A lock
// folder we may not write is no reason to refuse the device: the caller is told so and
// goes on without a lock.
//
// Some terminal programs hold their device with flock() instead of a lock file, so an
// opened device is also flocked (LockOpenDevice) for as long as it stays open, and a
// device another program has flocked is refused.
//
// Also here: why a device cannot be opened, as a typed OpenFailure (the dialout group
// for a permission error, the holder for a busy device), and which process has a
// device open.
//
// No state beyond the one lock file a DeviceLock owns; any thread.
#pragma once

#include <string>

#include "platform/open_failure.h"

namespace kestrel {

class DeviceLock {
 public:
  enum class Result {
    Taken,        // the lock file is ours until release() or destruction
    Busy,         // another live process holds the lock: holderPid(), path()
    NotWritable,  // no lock could be made (folder missing or not writable): warning()
  };

  // lockDirectory: where lock files live; empty: DefaultDirectory().
  explicit DeviceLock(std::string lockDirectory = "");
  ~DeviceLock();
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  Result acquire(const std::string& device);
  void release();

  bool held() const { return held_; }
  const std::string& path() const { return path_; }  // the lock file (set by acquire)
  int holderPid() const { return holderPid_; }
  bool tookOverStale() const { return tookOverStale_; }
  // For NotWritable: what stood in the way.
  const LockWarning& warning() const { return warning_; }

  // /run/lock when it is a folder, else /var/lock.
  static std::string DefaultDirectory();
  // "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
  static std::string LockName(const std::string& device);

 private:
  std::string dir_;
  std::string path_;
  LockWarning warning_;
  int holderPid_ = 0;
  bool held_ = false;
  bool tookOverStale_ = false;
};

// Takes flock(LOCK_EX | LOCK_NB) on fd, an open descriptor of device; the lock goes
// with the last close of that open file. false when another open of the device holds
// it: holderPid is then its process (found by FindFlockHolder), or 0 when it cannot be
// told. A file system without flock is not held against the device.
bool LockOpenDevice(int fd, const std::string& device, int& holderPid);
// A process other than this one holding an flock on device (from /proc/locks), or 0.
int FindFlockHolder(const std::string& device);

// "minicom (pid 1234)", or "pid 1234" when the program cannot be read from /proc.
std::string DescribeProcess(int pid);
// A process other than this one that has device open (by its /proc/*/fd links), or 0.
int FindDeviceHolder(const std::string& device);

// Why a device in a list of choices cannot be used now, without opening it: no
// permission (of group dialout or not), or in use by another program (by its lock file
// or its flock). lockDirectory as for DeviceLock.
DeviceState CheckDeviceUse(const std::string& device, const std::string& lockDirectory = "");

// Why opening device failed with errno err: the system's reason and what is known
// around it (the dialout group for a permission error, who holds a busy device, what
// kind of file it is).
OpenFailure ClassifyOpenFailure(const std::string& device, int err);

}  // namespace kestrel
