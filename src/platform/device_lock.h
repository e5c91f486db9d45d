// Keeping a serial device to ourselves, and saying who has it when another program does.
//
// The lock is the UUCP-style lock file that terminal programs on Linux share:
// "LCK..<name>" in /run/lock (or /var/lock), holding the owner's process id as ten
// ASCII digits and a newline. <name> is the device's path below /dev with '/' turned
// into '_' (symbolic links such as /dev/serial/by-id/... are followed first, so every
// name of one device gives one lock). A lock whose process is gone is stale and is
// taken over. A lock folder we may not write is no reason to refuse the device: the
// caller is told so and goes on without a lock.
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

// "minicom (pid 1234)", or "pid 1234" when the program cannot be read from /proc.
std::string DescribeProcess(int pid);
// A process other than this one that has device open (by its /proc/*/fd links), or 0.
int FindDeviceHolder(const std::string& device);

// Why a device in a list of choices cannot be used now, without opening it: "no
// permission (dialout group)" or "in use by minicom (pid 1234)"; empty when nothing is
// known against it. lockDirectory as for DeviceLock.
std::string DeviceProblem(const std::string& device, const std::string& lockDirectory = "");

// What to tell the user when opening device failed with errno err: the system's reason
// and, where there is one, what to do about it (for a permission error: the dialout
// group and a new login; for a busy device: who holds it).
std::string DescribeOpenFailure(const std::string& device, int err);

}  // namespace kestrel
