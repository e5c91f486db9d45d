#include "platform/termios_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/custom_baud.h"
#include "platform/termios_mapping.h"

namespace kestrel {
namespace {

uint64_t steadyMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Raises or drops a modem line. A pseudo-terminal has no modem lines, so ENOTTY/EINVAL
// are expected there and ignored.
void driveModemLine(int fd, int line, bool raised) {
  int bits = line;
  ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bits);
}

}  // namespace

TermiosPort::TermiosPort(int readFd, int writeFd, std::string name, bool ownsFds)
    : readFd_(readFd), writeFd_(writeFd), name_(std::move(name)), ownsFds_(ownsFds) {}

TermiosPort::~TermiosPort() {
  if (restoreOnClose_ && original_ && controlFd_ >= 0)
    tcsetattr(controlFd_, TCSADRAIN, original_.get());
  if (exclusive_ && controlFd_ >= 0) ioctl(controlFd_, TIOCNXCL);
  if (writeFlagsFound_ >= 0) fcntl(writeFd_, F_SETFL, writeFlagsFound_);
  if (readFlagsFound_ >= 0) fcntl(readFd_, F_SETFL, readFlagsFound_);
  if (ownsFds_) {
    if (writeFd_ != readFd_) closeFd(writeFd_);
    closeFd(readFd_);
  }
  closeFd(holdFd_);
  closeFd(wakeFds_[0]);
  closeFd(wakeFds_[1]);
}

bool TermiosPort::initPort() {
  if (pipe2(wakeFds_, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  if (!ownsFds_) {
    // Standard input and output come blocking from the shell or the terminal program.
    // Blocking, every read would need a poll() first and every write a poll() per small
    // piece: twice the system calls of a device we open ourselves. So they are made
    // non-blocking while we have them (both flags read first: 0 and 1 are often one
    // open file), and given back as found on close.
    const int readFlags = fcntl(readFd_, F_GETFL);
    const int writeFlags = fcntl(writeFd_, F_GETFL);
    if (readFlags >= 0 && !(readFlags & O_NONBLOCK) &&
        fcntl(readFd_, F_SETFL, readFlags | O_NONBLOCK) == 0)
      readFlagsFound_ = readFlags;
    if (writeFlags >= 0 && !(writeFlags & O_NONBLOCK) &&
        fcntl(writeFd_, F_SETFL, fcntl(writeFd_, F_GETFL) | O_NONBLOCK) == 0)
      writeFlagsFound_ = writeFlags;
  }
  int flags = fcntl(readFd_, F_GETFL);
  nonBlocking_ = flags >= 0 && (flags & O_NONBLOCK);
  flags = fcntl(writeFd_, F_GETFL);
  writeBlocking_ = flags < 0 || !(flags & O_NONBLOCK);
  if (isatty(readFd_)) controlFd_ = readFd_;
  else if (isatty(writeFd_)) controlFd_ = writeFd_;

  // What a freshly opened port is: DTR and RTS raised, no flow control. A line that is
  // not a terminal ("-" on pipes) keeps this as its settings.
  shadow_ = LineSettings{};
  if (controlFd_ < 0) return true;

  original_ = std::make_unique<struct termios>();
  if (tcgetattr(controlFd_, original_.get()) != 0) return false;
  int lines = 0;
  if (ioctl(controlFd_, TIOCMGET, &lines) == 0) {
    shadow_.dtr = (lines & TIOCM_DTR) != 0;
    shadow_.rts = (lines & TIOCM_RTS) != 0;
  }
  // Raw mode always: every byte passes unchanged, no echo, no signals from the line.
  struct termios t = *original_;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(controlFd_, TCSANOW, &t) != 0) return false;
  LineSettings current;
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!readBack(current)) return false;
  shadow_ = current;
  return true;
}

std::unique_ptr<TermiosPort> TermiosPort::open(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!isatty(fd)) {
    ::close(fd);
    errno = ENOTTY;
    return nullptr;
  }
  std::unique_ptr<TermiosPort> port(new TermiosPort(fd, fd, device, true));
  port->watchHangup_ = true;
  if (!port->initPort()) {
    int err = errno;
    port.reset();
    errno = err;
    return nullptr;
  }
  return port;
}

std::unique_ptr<TermiosPort> TermiosPort::adopt(int readFd, int writeFd, std::string name,
                                                bool ownsFds) {
  std::unique_ptr<TermiosPort> port(new TermiosPort(readFd, writeFd, std::move(name), ownsFds));
  port->restoreOnClose_ = !ownsFds;  // a borrowed terminal (the user's own) is given back as found
  // The line of a terminal program's helper: when it hangs up (the program or its device
  // went away), nothing will come any more.
  port->watchHangup_ = true;
  if (!port->initPort()) return nullptr;
  return port;
}

std::unique_ptr<TermiosPort> TermiosPort::openPty(std::string& partnerPath) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return nullptr;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    ::close(master);
    return nullptr;
  }
  char path[128];
  if (ptsname_r(master, path, sizeof path) != 0) {
    ::close(master);
    return nullptr;
  }
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  std::unique_ptr<TermiosPort> port(new TermiosPort(master, master, path, true));
  port->pty_ = true;
  port->partnerPath_ = path;
  // Until a partner speaks we keep its end open ourselves (without reading it): the line
  // then exists before the partner opens it, so bytes written meanwhile wait for the
  // partner instead of the master reporting a hang-up. Once the partner has spoken we
  // let go, so that its close (an exit, a kill) hangs the line up and ends a transfer at
  // once; then we hold the end again for the next partner.
  port->holdFd_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // On a pseudo-terminal the master's settings are the partner end's: raw mode here
  // means the partner sees no echo and no line editing.
  if (!port->initPort()) return nullptr;
  partnerPath = path;
  return port;
}

void TermiosPort::takePartnerEnd(bool hold) {
  std::lock_guard<std::mutex> guard(holdMutex_);
  if (heard_.load(std::memory_order_relaxed) != hold) return;  // the other thread was first
  if (hold) {
    hangups_.fetch_add(1, std::memory_order_relaxed);
    if (holdFd_ < 0) holdFd_ = ::open(partnerPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  } else {
    closeFd(holdFd_);
  }
  heard_.store(!hold, std::memory_order_relaxed);
}

bool TermiosPort::setExclusive() {
  if (controlFd_ < 0 || ioctl(controlFd_, TIOCEXCL) != 0) return false;
  exclusive_ = true;
  return true;
}

void TermiosPort::waitForWake(int ms) {
  pollfd p{wakeFds_[0], POLLIN, 0};
  if (poll(&p, 1, ms) > 0) {
    char drain[64];
    while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
    }
  }
}

int TermiosPort::read(uint8_t* buf, int max, int timeoutMs) {
  if (max <= 0) return 0;
  // While bytes stream, a read finds them at once: try it before poll(). On a pseudo-
  // terminal, poll() itself waits for the kernel to move pending input across, so the
  // extra call would cost a second such wait for every block.
  // Right after we wrote, what we wait for is mostly the partner's answer to it, which
  // cannot be here yet: poll() first, and spare the read that would find nothing.
  const bool answerAwaited = answerAwaited_.exchange(false, std::memory_order_relaxed);
  if (nonBlocking_ && !foundEmpty_ && !answerAwaited) {
    ssize_t n = ::read(readFd_, buf, size_t(max));
    if (n > 0) {
      partnerHeard();
      return int(n);
    }
    if (n == 0 || errno == EIO) hungUp();
  }
  foundEmpty_ = false;
  const uint64_t deadline = steadyMs() + uint64_t(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    uint64_t now = steadyMs();
    int remaining = now >= deadline ? 0 : int(deadline - now);
    pollfd fds[2] = {{readFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    int r = poll(fds, 2, remaining);
    if (r < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (fds[1].revents & POLLIN) {
      waitForWake(0);  // drains the wake-up
      return 0;
    }
    if (r == 0) return 0;
    // A hang-up is read too: what the partner wrote just before it closed its end may
    // still be on its way to us, and the read takes it (the hang-up shows after it).
    const bool hangUp = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
    if ((fds[0].revents & POLLIN) || hangUp) {
      ssize_t n = ::read(readFd_, buf, size_t(max));
      if (n > 0) {
        partnerHeard();
        return int(n);
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR) && !hangUp) continue;
      hungUp();
    } else if (!(fds[0].revents & POLLNVAL)) {
      continue;
    } else {
      hungUp();
    }
    // End of input or a hung-up line: nothing can arrive now, but the caller asked for
    // a wait, so wait it out (still interruptible) instead of spinning.
    now = steadyMs();
    if (now < deadline) waitForWake(int(deadline - now));
    return 0;
  }
}

int TermiosPort::readAvailable(uint8_t* buf, int max) {
  if (max <= 0) return 0;
  if (!nonBlocking_) return read(buf, max, 0);
  ssize_t n = ::read(readFd_, buf, size_t(max));
  if (n > 0) {
    partnerHeard();
    return int(n);
  }
  if (n == 0 || errno == EIO) hungUp();
  // Nothing there: the read() that follows need not ask again before it polls.
  foundEmpty_ = n < 0 && errno == EAGAIN;
  return 0;
}

void TermiosPort::interruptRead() {
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFds_[1], &b, 1);
}

int TermiosPort::write(const uint8_t* buf, int count) {
  int done = 0;
  uint64_t lastProgress = steadyMs();
  while (done < count) {
    size_t chunk = size_t(count - done);
    if (writeBlocking_) {
      // A descriptor we were given (standard output) may block: write only once it takes
      // bytes, and in small pieces, so that a stalled line never holds the caller.
      pollfd p{writeFd_, POLLOUT, 0};
      int r = poll(&p, 1, 200);
      if (r < 0 && errno != EINTR) break;
      if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
        hungUp();
        break;
      }
      if (r <= 0) {
        if (steadyMs() - lastProgress >= uint64_t(kWriteStallMs)) break;
        continue;
      }
      if (chunk > 256) chunk = 256;
    }
    ssize_t n = ::write(writeFd_, buf + done, chunk);
    if (n > 0) {
      answerAwaited_.store(true, std::memory_order_relaxed);
      done += int(n);
      lastProgress = steadyMs();
      if (size_t(n) < chunk && !writeBlocking_) {
        // The line's queue took a part only: it is full now, and a write at once would
        // find no room. Wait until it drains below its mark instead.
        pollfd p{writeFd_, POLLOUT, 0};
        poll(&p, 1, 200);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) hungUp();
    if (n < 0 && errno != EAGAIN) break;  // a real failure: report what went out
    // The line is stalled (flow control, or a partner not reading): wait until it
    // takes bytes again, but not for ever.
    uint64_t now = steadyMs();
    if (now - lastProgress >= uint64_t(kWriteStallMs)) break;
    pollfd p{writeFd_, POLLOUT, 0};
    poll(&p, 1, 200);
  }
  return done;
}

bool TermiosPort::readBack(LineSettings& settings) {
  struct termios t;
  if (tcgetattr(controlFd_, &t) != 0) return false;
  uint32_t rate = RateOfSpeedCode(cfgetospeed(&t));
  if (rate == 0) GetCustomBaud(controlFd_, rate);
  settings = LineSettingsFromTermios(t, rate, shadow_);
  return true;
}

bool TermiosPort::getState(LineSettings& settings) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (controlFd_ < 0) {
    settings = shadow_;
    return true;
  }
  return readBack(settings);
}

LineApplyResult TermiosPort::setState(const LineSettings& asked) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (controlFd_ < 0) {
    shadow_ = asked;
    return {};
  }
  auto deviceFailure = [this](LineDeviceFault fault) {
    return LineApplyResult::deviceFault(fault, errno, name_);
  };
  struct termios t {};
  if (tcgetattr(controlFd_, &t) != 0) return deviceFailure(LineDeviceFault::CannotReadSettings);
  const struct termios current = t;
  bool standardSpeed = false;
  LineSettingsToTermios(asked, t, standardSpeed);
  // The same settings may be asked for again (a new transfer on the same port): when
  // the device already has them and the modem lines were driven as asked, nothing is
  // written to it (the device's own settings were read just now, so a change made
  // behind our back is still undone).
  const bool unchanged = standardSpeed && linesDriven_ &&
                         std::memcmp(&t, &current, sizeof t) == 0 && asked.dtr == shadow_.dtr &&
                         asked.rts == shadow_.rts;
  shadow_ = asked;
  if (!unchanged) {
    // tcsetattr succeeds when any part took, and fails with EINVAL when nothing did (a
    // pseudo-terminal asked for parity alone): either way the read-back below names
    // what the device did not take.
    if (tcsetattr(controlFd_, TCSANOW, &t) != 0 && errno != EINVAL)
      return deviceFailure(LineDeviceFault::CannotApplySettings);
    // A rate outside the table: the driver may still take it; when it does not, the
    // previous speed stays (never B0) and the read-back reports the refusal.
    if (!standardSpeed) SetCustomBaud(controlFd_, asked.speed);
    driveModemLine(controlFd_, TIOCM_DTR, asked.dtr);
    // With RTS/CTS the driver drives RTS itself.
    if (asked.handshake != Handshake::RtsCts) driveModemLine(controlFd_, TIOCM_RTS, asked.rts);
    linesDriven_ = true;
  } else {
    return {};  // the device holds what was asked, as read just now
  }
  LineSettings got;
  if (!readBack(got)) return deviceFailure(LineDeviceFault::CannotReadSettings);
  return CompareLineSettings(asked, got);
}

bool TermiosPort::getProperties(CommProperties& props) {
  props = CommProperties{};
  props.maxBaud = baudflag::B128K;  // every table rate up to 128000 is offered
  return true;
}

std::vector<uint32_t> TermiosPort::acceptedHigherRates() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::vector<uint32_t> rates;
  if (controlFd_ < 0) return rates;  // standard input and output on pipes have no speed
  for (uint32_t rate : kHigherBaudRates)
    if (CustomBaudAccepted(controlFd_, rate)) rates.push_back(rate);
  return rates;
}

void TermiosPort::setBreak(bool on) {
  if (controlFd_ < 0) return;
  ioctl(controlFd_, on ? TIOCSBRK : TIOCCBRK);
}

}  // namespace kestrel
