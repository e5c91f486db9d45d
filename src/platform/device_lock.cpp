#include "platform/device_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrel {
namespace {

std::string resolved(const std::string& device) {
  char buf[PATH_MAX];
  if (::realpath(device.c_str(), buf)) return buf;
  return device;
}

bool processAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The process id a lock file holds: ten ASCII digits (with blanks before them) as
// terminal programs write it, or the four binary bytes of older programs. 0 when the
// file cannot be read or holds neither.
int readLockPid(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n == 4 && (text[0] < ' ' || text[3] < ' ')) {
    int pid = 0;
    std::memcpy(&pid, text, 4);
    return pid;
  }
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 && pid <= INT_MAX ? int(pid) : 0;
}

int readLockPid(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  const int pid = readLockPid(fd);
  ::close(fd);
  return pid;
}

}  // namespace

DeviceLock::DeviceLock(std::string lockDirectory)
    : dir_(lockDirectory.empty() ? DefaultDirectory() : std::move(lockDirectory)) {}

DeviceLock::~DeviceLock() { release(); }

std::string DeviceLock::DefaultDirectory() {
  struct stat info {};
  if (::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode)) return "/run/lock";
  return "/var/lock";
}

std::string DeviceLock::LockName(const std::string& device) {
  std::string name = resolved(device);
  if (name.compare(0, 5, "/dev/") == 0) {
    name.erase(0, 5);
  } else if (size_t slash = name.rfind('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

// Taking a lock, and taking over a stale one, must let exactly one of any number of
// programs starting at once win:
// - Our lock file is written complete under a temporary name first and then link()ed to
//   the lock name. link() fails when the name exists, so making the lock is one atomic
//   step, and nobody ever reads a half-written lock of ours.
// - A stale lock is removed only under flock() on the stale file itself, and only after
//   checking, with that flock held, that the lock name still leads to that very file.
//   Two contenders that both read the same stale lock queue on its flock; the first
//   removes it, the second then finds the name gone or naming another (new) file and
//   leaves it alone. Both go back to link(), which only one of them wins. Unlinking
//   without that check would let the slower one remove the winner's fresh lock, and
//   both would run.
DeviceLock::Result DeviceLock::acquire(const std::string& device) {
  release();
  path_ = dir_ + "/" + LockName(device);
  warning_ = {};
  holderPid_ = 0;
  tookOverStale_ = false;
  auto notWritable = [&](const std::string& place, int err) {
    warning_ = {device, place, err};
    return Result::NotWritable;
  };
  auto busy = [&](int lockFd, int pid) {
    ::close(lockFd);
    holderPid_ = pid;
    return Result::Busy;
  };

  std::string temp = dir_ + "/.LCK-new.XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return notWritable(dir_, errno);
  char text[16];
  const int len = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
  const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, size_t(len)) == len;
  const int writeErr = errno;
  ::close(fd);
  struct TempRemover {
    const std::string& path;
    ~TempRemover() { ::unlink(path.c_str()); }
  } removeTemp{temp};
  if (!written) return notWritable(dir_, writeErr);

  // Each round either makes the lock, finds a live holder, or removes one stale lock
  // (ours or another contender's removal); a name that keeps changing gives up.
  for (int round = 0; round < 50; ++round) {
    if (::link(temp.c_str(), path_.c_str()) == 0) {
      held_ = true;
      return Result::Taken;
    }
    if (errno != EEXIST) return notWritable(dir_, errno);

    const int lockFd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lockFd < 0) {
      if (errno == ENOENT) continue;  // removed meanwhile: try again
      return notWritable(path_, errno);
    }
    const int pid = readLockPid(lockFd);
    if (processAlive(pid)) return busy(lockFd, pid);
    // Its owner is gone (or it never held a process id): take it over, if it is still
    // the lock once we hold its flock.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      ::close(lockFd);
      // Another program is just taking it over; its new lock is seen next round.
      ::usleep(2000);
      continue;
    }
    struct stat held {
    }, named{};
    const bool same = ::fstat(lockFd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    // A program that makes its lock with O_EXCL writes its process id only after the
    // file appears: read it once more before taking an empty lock for stale.
    if (const int late = same ? readLockPid(lockFd) : 0; processAlive(late))
      return busy(lockFd, late);
    int unlinkErr = 0;
    if (same && ::unlink(path_.c_str()) != 0 && errno != ENOENT) unlinkErr = errno;
    ::close(lockFd);
    if (unlinkErr) return notWritable(path_, unlinkErr);
    if (same) tookOverStale_ = true;
  }
  return notWritable(path_, 0);  // it keeps changing
}

void DeviceLock::release() {
  if (!held_) return;
  // Only our own lock goes: a file another program put there after ours was taken over
  // stays.
  if (readLockPid(path_) == int(::getpid())) ::unlink(path_.c_str());
  held_ = false;
}

bool LockOpenDevice(int fd, const std::string& device, int& holderPid) {
  holderPid = 0;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return true;  // no flock here (ENOLCK, EINVAL): nothing to honour
  holderPid = FindFlockHolder(device);
  return false;
}

int FindFlockHolder(const std::string& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return 0;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return 0;
  // Lines such as "3: FLOCK  ADVISORY  WRITE 1234 00:19:6 0 EOF"; a waiter has "->"
  // after the number. The file is named by its file system's device (major and minor
  // in hex) and its inode number.
  const int self = int(::getpid());
  int found = 0;
  char line[256];
  while (!found && std::fgets(line, sizeof line, locks)) {
    char kind[16], mode[16], access[16];
    int pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%llu", kind, mode, access, &pid, &major,
                    &minor, &inode) != 7)
      continue;  // a waiter's line, or one of a kind not known here
    if (std::strcmp(kind, "FLOCK") != 0 || pid <= 0 || pid == self) continue;
    if (major == ::major(info.st_dev) && minor == ::minor(info.st_dev) && inode == info.st_ino)
      found = pid;
  }
  std::fclose(locks);
  return found;
}

std::string DescribeProcess(int pid) {
  std::string program;
  if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
    char name[64] = {};
    if (std::fgets(name, sizeof name, f)) program = name;
    std::fclose(f);
  }
  while (!program.empty() && (program.back() == '\n' || program.back() == ' ')) program.pop_back();
  const std::string id = "pid " + std::to_string(pid);
  return program.empty() ? id : program + " (" + id + ")";
}

int FindDeviceHolder(const std::string& device) {
  const std::string target = resolved(device);
  const int self = int(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  int found = 0;
  while (dirent* p = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(p->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process: not ours to look into
    while (dirent* f = ::readdir(fds)) {
      char link[PATH_MAX];
      ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0) continue;
      link[n] = '\0';
      if (target == link) {
        found = int(pid);
        break;
      }
    }
    ::closedir(fds);
    if (found) break;
  }
  ::closedir(proc);
  return found;
}

namespace {

// A character device of group dialout: the group is what keeps a user out of it.
bool ofGroupDialout(const std::string& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const group* owner = ::getgrgid(info.st_gid);
  return owner && owner->gr_name && std::strcmp(owner->gr_name, "dialout") == 0;
}

}  // namespace

DeviceState CheckDeviceUse(const std::string& device, const std::string& lockDirectory) {
  if (::access(device.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
    return {ofGroupDialout(device) ? DeviceUse::NoPermissionDialout : DeviceUse::NoPermission, ""};
  const std::string dir = lockDirectory.empty() ? DeviceLock::DefaultDirectory() : lockDirectory;
  const int pid = readLockPid(dir + "/" + DeviceLock::LockName(device));
  if (processAlive(pid)) return {DeviceUse::InUse, DescribeProcess(pid)};
  if (const int holder = FindFlockHolder(device))
    return {DeviceUse::InUse, DescribeProcess(holder)};
  return {};
}

OpenFailure ClassifyOpenFailure(const std::string& device, int err) {
  OpenFailure failure;
  failure.device = device;
  failure.errorNumber = err;
  failure.reason = OpenFailureReason::System;
  switch (err) {
    case EACCES:
    case EPERM:
      // The group advice helps only where the group is what keeps the user out.
      failure.reason = OpenFailureReason::NoPermission;
      if (ofGroupDialout(device)) {
        failure.reason = OpenFailureReason::NoPermissionDialout;
        failure.user = "$USER";
        if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
          failure.user = pw->pw_name;
      }
      break;
    case EBUSY: {
      failure.reason = OpenFailureReason::InUse;
      failure.heldBy = HeldBy::Open;
      if (const int pid = FindDeviceHolder(device)) failure.holder = DescribeProcess(pid);
      break;
    }
    case EISDIR: failure.reason = OpenFailureReason::Folder; break;
    case ENOTTY: {
      struct stat info {};
      const bool regular = ::stat(device.c_str(), &info) == 0 && S_ISREG(info.st_mode);
      failure.reason = regular ? OpenFailureReason::RegularFile : OpenFailureReason::NotTerminal;
      break;
    }
    default: break;
  }
  return failure;
}

}  // namespace kestrel
