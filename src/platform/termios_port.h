// TermiosPort: a SerialPort over a host terminal device: a serial device (/dev/ttyS*,
// /dev/ttyUSB*, /dev/ttyACM*), a pseudo-terminal, or the program's own standard input
// and output ("-").
//
// The line settings map onto termios as termios_mapping.h says; DTR and RTS are driven
// where the device has them (a pseudo-terminal has none). After applying, the port reads
// the device back and reports every setting it did not take. What termios cannot hold
// (one and a half stop bits, the modem lines asked for) is kept in a shadow copy.
//
// Reads use poll(): at once with what is buffered, or up to the timeout for the first
// byte. interruptRead() wakes a blocked read through a self-pipe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

struct termios;

#include "platform/device_lock.h"
#include "platform/serial_port.h"

namespace kestrel {

class TermiosPort : public SerialPort {
 public:
  // Opens a host device for reading and writing, not as the controlling terminal, and
  // puts it into raw mode. nullptr on failure (errno tells why; ENOTTY for a path that
  // opens but is no terminal, such as /dev/null or a regular file). A hang-up of the
  // device (its adapter pulled out) makes lost() true.
  static std::unique_ptr<TermiosPort> open(const std::string& device);
  // Takes over open descriptors (readFd == writeFd for a tty; 0 and 1 for "-").
  // Terminal settings are applied only where the descriptor is a terminal.
  static std::unique_ptr<TermiosPort> adopt(int readFd, int writeFd, std::string name,
                                            bool ownsFds);
  // A virtual null-modem: the master end of a new pseudo-terminal as the port; the path
  // the partner opens is returned in partnerPath. nullptr on failure. The partner may
  // open and close the path any number of times; each close after it has spoken counts
  // as a hang-up (hangups()).
  static std::unique_ptr<TermiosPort> openPty(std::string& partnerPath);

  ~TermiosPort() override;

  int read(uint8_t* buf, int max, int timeoutMs) override;
  int readAvailable(uint8_t* buf, int max) override;
  void interruptRead() override;
  int write(const uint8_t* buf, int count) override;
  bool getState(LineSettings& settings) override;
  LineApplyResult setState(const LineSettings& settings) override;
  bool getProperties(CommProperties& props) override;
  std::vector<uint32_t> acceptedHigherRates() override;
  void setBreak(bool on) override;
  std::string deviceName() const override { return name_; }
  bool lost() const override { return lost_.load(std::memory_order_relaxed); }
  uint64_t hangups() const override { return hangups_.load(std::memory_order_relaxed); }

  // No other open of the device while we have it (TIOCEXCL; undone when the port
  // closes). false when the driver refuses.
  bool setExclusive();
  // The device's lock file stays taken for as long as the port is open.
  void keepLock(std::unique_ptr<DeviceLock> lock) { lock_ = std::move(lock); }

  int readFd() const { return readFd_; }
  int writeFd() const { return writeFd_; }
  // The descriptor whose terminal settings are the line's (-1: none is a terminal, as
  // for "-" on pipes; then the settings are only kept, not applied).
  int controlFd() const { return controlFd_; }

  // Longest time one write() waits for a stalled line (flow control held, nobody
  // reading a pseudo-terminal) before it reports the bytes written so far. The caller
  // decides how long a stall may last in all (the line channel: 60 s, less on cancel).
  static constexpr int kWriteStallMs = 500;

 private:
  TermiosPort(int readFd, int writeFd, std::string name, bool ownsFds);
  bool initPort();  // wake pipe, terminal settings captured, raw mode, initial settings
  bool readBack(LineSettings& settings);  // with stateMutex_ held
  void waitForWake(int ms);
  void hungUp() {
    if (watchHangup_) lost_.store(true, std::memory_order_relaxed);
    if (pty_) partnerLeft();
  }
  // openPty: the partner has spoken (we stop holding its end open), or has closed its
  // end (a hang-up; we hold it open again for the next partner).
  void partnerHeard() {
    if (pty_ && !heard_.load(std::memory_order_relaxed)) takePartnerEnd(false);
  }
  void partnerLeft() {
    if (heard_.load(std::memory_order_relaxed)) takePartnerEnd(true);
  }
  void takePartnerEnd(bool hold);
  int readFd_ = -1;
  int writeFd_ = -1;
  int controlFd_ = -1;
  int holdFd_ = -1;                 // openPty: our own open of the partner end (see openPty)
  bool pty_ = false;                // made by openPty
  std::string partnerPath_;         // openPty: the partner end's path
  std::atomic<bool> heard_{false};  // openPty: the partner has spoken since it opened
  std::atomic<uint64_t> hangups_{0};
  std::mutex holdMutex_;  // holdFd_ and heard_ change together (reader and writer)
  int wakeFds_[2] = {-1, -1};
  std::string name_;
  bool ownsFds_ = false;
  bool restoreOnClose_ = false;
  bool nonBlocking_ = false;    // readFd_ may be read without poll() first
  bool writeBlocking_ = false;  // writeFd_ may block: write() polls first, in small pieces
  // Borrowed descriptors ("-") are switched to non-blocking while we have them; their
  // flags as we found them, given back on close (-1: left alone).
  int readFlagsFound_ = -1;
  int writeFlagsFound_ = -1;
  bool foundEmpty_ = false;  // readAvailable just found nothing: read() goes to poll()
  // Bytes went out since the last read(): the next one goes to poll() first. Set by the
  // writing thread, taken by the reading one.
  std::atomic<bool> answerAwaited_{false};
  bool linesDriven_ = false;  // setState has driven DTR and RTS as shadow_ says
  bool watchHangup_ = false;  // a device opened by path: a hang-up means it is gone
  bool exclusive_ = false;
  std::atomic<bool> lost_{false};
  std::unique_ptr<DeviceLock> lock_;  // released after the device is closed
  std::unique_ptr<struct termios> original_;
  LineSettings shadow_;  // the settings last asked for: what termios cannot hold
  // getState/setState may come from the reader thread (reapplySettings) and the
  // user-interface thread (a settings dialog) at once.
  std::mutex stateMutex_;
};

}  // namespace kestrel
