// The serial port as the engine sees it: timed reads, plain writes, the line settings,
// the event mask, break and the port's properties.
//
// Implementations: TermiosPort (a tty or a pseudo-terminal, and standard input/output
// for "-"), MemoryPort (tests and fuzzing). One thread at a time calls read(): the line
// channel's reader thread, or a transfer worker that has taken the reads over; the
// transfer worker or the user-interface thread calls the rest, one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/line_settings.h"

namespace kestrel {

// dwMaxBaud flags of the port properties (the documented values).
namespace baudflag {
constexpr uint32_t B075 = 0x00000001, B110 = 0x00000002, B134_5 = 0x00000004, B150 = 0x00000008,
                   B300 = 0x00000010, B600 = 0x00000020, B1200 = 0x00000040, B1800 = 0x00000080,
                   B2400 = 0x00000100, B4800 = 0x00000200, B7200 = 0x00000400, B9600 = 0x00000800,
                   B14400 = 0x00001000, B19200 = 0x00002000, B38400 = 0x00004000, B56K = 0x00008000,
                   B128K = 0x00010000, B115200 = 0x00020000, B57600 = 0x00040000, USER = 0x10000000;
}  // namespace baudflag

// Event mask bit the transfer line mode removes.
constexpr uint32_t kEvBreak = 0x40;

// The standard line speeds above the designed rate table that USB serial adapters run
// at; a port offers those its driver accepts.
inline constexpr uint32_t kHigherBaudRates[] = {230400,  460800,  500000,  576000,  921600,
                                                1000000, 1152000, 1500000, 2000000, 2500000,
                                                3000000, 3500000, 4000000};

struct CommProperties {
  uint32_t maxBaud = baudflag::B128K;  // a baudflag value
  uint32_t maxRxQueue = 0;
  uint32_t maxTxQueue = 0;
  // Rates of kHigherBaudRates the device accepts, ascending (filled for the settings
  // dialog by PortSetup::portProperties; asking the driver takes a moment).
  std::vector<uint32_t> higherRates;
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Returns at once with what is buffered (up to max bytes), or waits up to timeoutMs for
  // the first byte and returns as soon as it arrives. 0 means nothing came (or the read
  // failed: failures are not reported, as the line channel expects). Called by one
  // thread at a time: the line channel's reader thread, or the transfer worker while
  // it has taken the reads over.
  virtual int read(uint8_t* buf, int max, int timeoutMs) = 0;
  // What is buffered right now (up to max bytes), never waiting; 0 when nothing is, or
  // when the port cannot tell without waiting (the default). The same thread as read().
  virtual int readAvailable(uint8_t* /*buf*/, int /*max*/) { return 0; }
  // Makes a blocked read() return early (used to stop the reader thread).
  virtual void interruptRead() {}

  // Writes all count bytes; returns the number written (less on failure).
  virtual int write(const uint8_t* buf, int count) = 0;

  // The settings the device holds now. false when it cannot be asked.
  virtual bool getState(LineSettings& settings) = 0;
  // Applies settings and reads them back: every field the device did not take is in the
  // result (the device keeps its own value for it).
  virtual LineApplyResult setState(const LineSettings& settings) = 0;
  virtual uint32_t eventMask() const { return eventMask_; }
  virtual void setEventMask(uint32_t mask) { eventMask_ = mask; }
  virtual bool getProperties(CommProperties& props) = 0;
  // The rates of kHigherBaudRates the device accepts (the driver is asked; the line's
  // own speed is left as it was).
  virtual std::vector<uint32_t> acceptedHigherRates() { return {}; }
  // Queue sizes have no meaning on Linux; kept for the start-up order.
  virtual bool setupQueues(uint32_t /*rx*/, uint32_t /*tx*/) { return true; }
  virtual void setBreak(bool on) = 0;

  // The host device shown to the user ("/dev/ttyUSB0", "/dev/pts/3", "-").
  virtual std::string deviceName() const = 0;

  // True once the device has gone away (a USB adapter pulled out, the far end of a
  // pseudo-terminal closed): reads and writes hung up. Nothing will come any more;
  // set by the thread that reads (or writes) the port, read by any thread.
  virtual bool lost() const { return false; }
  // How many times the far end has closed the line after it had spoken (a partner
  // program on a pseudo-terminal that exited or was killed). The device stays; a transfer
  // that sees the count change has lost its partner. Any thread.
  virtual uint64_t hangups() const { return 0; }

 private:
  uint32_t eventMask_ = 0;
};

}  // namespace kestrel
