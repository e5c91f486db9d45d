// Pty: a fresh pseudo-terminal whose master side the test holds; slave() is the path a
// program opens as its serial device. Closing the master (close(), or destruction)
// hangs the device up, as pulling out a USB adapter does. One thread.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace kestrel::test {

class Pty {
 public:
  Pty() {
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0 && ::grantpt(fd_) == 0 && ::unlockpt(fd_) == 0) {
      char path[128];
      if (::ptsname_r(fd_, path, sizeof path) == 0) slave_ = path;
    }
  }
  ~Pty() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  const std::string& slave() const { return slave_; }

 private:
  int fd_ = -1;
  std::string slave_;
};

}  // namespace kestrel::test
