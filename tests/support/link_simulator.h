// LinkSimulator: a noisy, optionally slow serial link between two pseudo-terminals.
//
//   PtyPartner rz({"rz", "-b"}, dir);                  // the far end's program
//   LinkSimulator link(rz.port(), {.bitErrorRate = 1e-5, .seed = 7},
//                      {.bitErrorRate = 1e-5, .seed = 8});
//   auto port = link.openNear();                        // our end of the link
//
// The simulator makes its own pseudo-terminal for the near end (nearPath() is the path
// to open) and relays bytes between it and the far port on two threads, one per
// direction. On the way each direction may
//  - flip bits: every bit independently with probability bitErrorRate;
//  - drop bytes: every byte independently with probability dropRate;
//  - throttle: deliver at most bytesPerSecond (0: as fast as the ptys go), in the way a
//    UART would: the relay takes bytes off the sender only as fast as the line carries
//    them, so a writer that outruns the line blocks;
//  - hold bytes back: each byte is delivered no earlier than `latency` after the line
//    has carried it, the way a USB serial adapter's latency timer holds them (1-16 ms).
//    The relay goes on taking bytes meanwhile, so a delay costs every turn of a
//    protocol a round trip but leaves a stream's rate as it was.
// The random choices come from a generator seeded per direction, so a run with the same
// seeds and the same traffic damages the same bytes. A direction with `trace` set keeps
// every chunk it took from its source with the time it was taken (a benchmark's view
// of who said what when); read it once the simulator has stopped.
//
// How much the near end may write ahead of the line (NearTransmit):
//  - Pty (the default): it writes into its pseudo-terminal, which holds 12-16 KB before
//    a write blocks: far more than a serial port's driver would take.
//  - Uart: it writes into a pipe of kUartTransmitBuffer bytes (a UART driver's transmit
//    buffer, one page), which the relay empties at the line's rate; the pseudo-terminal
//    stays its line for reading and for the terminal settings. A child program gets the
//    pipe as its standard output (nearTransmitFd()), an in-process port has it as its
//    write side (openNear()). The kernel gives a page of pipe back to the writer only
//    once the relay has taken all of it, so the writer's lead over the line runs
//    between nothing and 4 KB, where a UART driver's stays near full while the writer
//    keeps up. Whatever the near end writes into its pseudo-terminal in this mode is
//    not read by anyone.
//
// Ownership and threads: the simulator reads and writes the far port, so nothing else may
// read it meanwhile; the far port must outlive the simulator. The simulator owns the
// pseudo-terminal's master side and, with Uart, both ends of the pipe: the forward relay
// thread alone reads what the near end sends (the master, or the pipe), the backward one
// alone writes the master. Whoever opens
// nearPath(), or takes a port from openNear() (which owns its own descriptors), must
// close it before the simulator goes away; a child given nearTransmitFd() has its own
// copy. Stop() (or the destructor) ends both relay threads. The counters may be read at
// any time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial_port.h"
#include "platform/termios_port.h"

namespace kestrel::test {

struct LinkDirection {
  double bitErrorRate = 0.0;    // per bit
  double dropRate = 0.0;        // per byte
  uint32_t bytesPerSecond = 0;  // 0: unlimited
  uint64_t seed = 1;
  std::chrono::microseconds latency{0};  // each byte held back this long
  bool trace = false;                    // keep what was taken and when (LinkTrace)
};

// What one direction took from its source, chunk by chunk, as it came (before damage).
struct LinkTrace {
  struct Chunk {
    std::chrono::steady_clock::time_point at;
    size_t end;  // offset in bytes just past this chunk's last byte
  };
  std::vector<Chunk> chunks;
  std::string bytes;
};

// The near end's transmit path (see the top of this file).
enum class NearTransmit { Pty, Uart };

// A UART driver's transmit buffer: one page (the kernel's UART_XMIT_SIZE); a USB serial
// adapter's write FIFO is about as large.
inline constexpr int kUartTransmitBuffer = 4096;

struct LinkCounters {
  std::atomic<uint64_t> bytesIn{0};   // taken from the source
  std::atomic<uint64_t> bytesOut{0};  // delivered
  std::atomic<uint64_t> bitsFlipped{0};
  std::atomic<uint64_t> bytesDropped{0};
};

class LinkSimulator {
 public:
  // toFar: what the near end sends; toNear: what the far end sends.
  LinkSimulator(SerialPort& farEnd, LinkDirection toFar, LinkDirection toNear,
                NearTransmit transmit = NearTransmit::Pty);
  ~LinkSimulator();
  LinkSimulator(const LinkSimulator&) = delete;
  LinkSimulator& operator=(const LinkSimulator&) = delete;

  bool ok() const { return near_ != nullptr; }
  // The pseudo-terminal path for the near end's program or port: with Pty its line both
  // ways, with Uart the side it reads (and sets up) only.
  const std::string& nearPath() const { return nearPath_; }
  // Uart: the pipe's write end, blocking and close-on-exec, for a child to take as its
  // standard output (dup2 it onto 1). The simulator keeps it open and closes it. -1 with Pty.
  int nearTransmitFd() const { return nearTransmitFd_; }
  // The near end as an in-process port, owning its descriptors: the pseudo-terminal with
  // Pty; with Uart the pseudo-terminal to read and a non-blocking write side of the pipe
  // of its own (as TermiosPort::open makes a device non-blocking). nullptr on failure.
  std::unique_ptr<TermiosPort> openNear() const;

  void Stop();

  const LinkCounters& toFarCounters() const { return toFar_; }
  const LinkCounters& toNearCounters() const { return toNear_; }
  // The traces of directions made with `trace` (empty otherwise); only after Stop().
  const LinkTrace& toFarTrace() const { return toFarTrace_; }
  const LinkTrace& toNearTrace() const { return toNearTrace_; }

 private:
  void relay(SerialPort& from, SerialPort& to, LinkDirection d, LinkCounters& counters,
             LinkTrace& trace);

  bool openTransmitPipe();

  SerialPort& far_;
  std::unique_ptr<TermiosPort> near_;
  std::unique_ptr<TermiosPort> nearTransmit_;  // Uart: the pipe's read end, the relay's source
  int nearTransmitFd_ = -1;                    // Uart: the pipe's write end
  std::string nearPath_;
  LinkCounters toFar_, toNear_;
  LinkTrace toFarTrace_, toNearTrace_;  // each written by its relay thread alone
  std::atomic<bool> stop_{false};
  std::thread forward_, backward_;
};

}  // namespace kestrel::test
