#include "platform/device_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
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
int readLockPid(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char text[32] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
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

DeviceLock::Result DeviceLock::acquire(const std::string& device) {
  release();
  path_ = dir_ + "/" + LockName(device);
  message_.clear();
  holderPid_ = 0;
  tookOverStale_ = false;
  // Two rounds: the second after a stale lock was removed.
  for (int round = 0; round < 2; ++round) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      int len = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
      bool written = ::write(fd, text, size_t(len)) == len;
      ::close(fd);
      if (!written) {
        ::unlink(path_.c_str());
        break;
      }
      held_ = true;
      return Result::Taken;
    }
    if (errno != EEXIST) {
      message_ = "Cannot lock " + device + ": " + dir_ + " is not writable (" + std::strerror(errno) +
                 "); going on without a lock, so another program could open the device as well.";
      return Result::NotWritable;
    }
    const int pid = readLockPid(path_);
    if (processAlive(pid)) {
      holderPid_ = pid;
      message_ = device + " is in use by " + DescribeProcess(pid) + " (lock file " + path_ + ").";
      return Result::Busy;
    }
    // Its owner is gone (or never wrote a process id): take it over.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      message_ = "Cannot remove the stale lock " + path_ + " (" + std::strerror(errno) +
                 "); going on without a lock, so another program could open the device as well.";
      return Result::NotWritable;
    }
    tookOverStale_ = true;
  }
  message_ = "Cannot lock " + device + ": " + path_ +
             " keeps changing; going on without a lock, so another program could open the device as well.";
  return Result::NotWritable;
}

void DeviceLock::release() {
  if (!held_) return;
  // Only our own lock goes: a file another program put there after ours was taken over
  // stays.
  if (readLockPid(path_) == int(::getpid())) ::unlink(path_.c_str());
  held_ = false;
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

std::string DeviceProblem(const std::string& device, const std::string& lockDirectory) {
  if (::access(device.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
    return "no permission (dialout group)";
  const std::string dir = lockDirectory.empty() ? DeviceLock::DefaultDirectory() : lockDirectory;
  const int pid = readLockPid(dir + "/" + DeviceLock::LockName(device));
  if (processAlive(pid)) return "in use by " + DescribeProcess(pid);
  return "";
}

std::string DescribeOpenFailure(const std::string& device, int err) {
  switch (err) {
    case EACCES:
    case EPERM: {
      std::string user = "$USER";
      if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) user = pw->pw_name;
      return std::string(std::strerror(err)) + ": you may not use " + device +
             ". On Debian, serial devices belong to the group \"dialout\": add yourself with"
             " \"sudo adduser " + user + " dialout\", then log out and in again (the group"
             " counts from a new login).";
    }
    case EBUSY: {
      const int pid = FindDeviceHolder(device);
      return std::string(std::strerror(err)) + ": " + device + " is in use by " +
             (pid ? DescribeProcess(pid) : std::string("another program")) + ".";
    }
    case EISDIR: return device + " is a folder, not a serial device.";
    case ENOTTY: {
      struct stat info {};
      if (::stat(device.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return device + " is a regular file, not a serial device.";
      return device + " is not a terminal, so not a serial device.";
    }
    default: return std::strerror(err);
  }
}

}  // namespace kestrel
