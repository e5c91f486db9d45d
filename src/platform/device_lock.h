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
// Also here: what to tell the user when a device cannot be opened (the dialout group
// for a permission error, the holder for a busy device), and which process has a
// device open.
//
// No state beyond the one lock file a DeviceLock owns; any thread.
#pragma once

#include <string>

namespace kestrel {

class DeviceLock {
 public:
  enum class Result {
    Taken,        // the lock file is ours until release() or destruction
    Busy,         // another live process holds the lock: holderPid(), message()
    NotWritable,  // no lock could be made (folder missing or not writable): message()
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
  // For Busy and NotWritable: one sentence for the user.
  const std::string& message() const { return message_; }

  // /run/lock when it is a folder, else /var/lock.
  static std::string DefaultDirectory();
  // "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
  static std::string LockName(const std::string& device);

 private:
  std::string dir_;
  std::string path_;
  std::string message_;
  int holderPid_ = 0;
  bool held_ = false;
  bool tookOverStale_ = false;
};

// Takes flock(LOCK_EX | LOCK_NB) on fd, an open descriptor of device; the lock goes
// with the last close of that open file. false when another open of the device holds
// it: message then says who ("picocom (pid 1234)", found by FindFlockHolder) or
// "another program". A file system without flock is not held against the device.
bool LockOpenDevice(int fd, const std::string& device, std::string& message);
// A process other than this one holding an flock on device (from /proc/locks), or 0.
int FindFlockHolder(const std::string& device);

// "minicom (pid 1234)", or "pid 1234" when the program cannot be read from /proc.
std::string DescribeProcess(int pid);
// A process other than this one that has device open (by its /proc/*/fd links), or 0.
int FindDeviceHolder(const std::string& device);

// Why a device in a list of choices cannot be used now, without opening it: "no
// permission (dialout group)" or "in use by minicom (pid 1234)" (by its lock file or
// its flock); empty when nothing is known against it. lockDirectory as for DeviceLock.
std::string DeviceProblem(const std::string& device, const std::string& lockDirectory = "");

// What to tell the user when opening device failed with errno err: the system's reason
// and, where there is one, what to do about it (for a permission error: the dialout
// group and a new login; for a busy device: who holds it).
std::string DescribeOpenFailure(const std::string& device, int err);

}  // namespace kestrel
