// LinkSimulator: a noisy, optionally slow serial link between two pseudo-terminals.
//
//   PtyPartner rz({"rz", "-b"}, dir);                  // the far end's program
//   LinkSimulator link(rz.port(), {.bitErrorRate = 1e-5, .seed = 7},
//                      {.bitErrorRate = 1e-5, .seed = 8});
//   auto port = TermiosPort::open(link.nearPath());     // our end of the link
//
// The simulator makes its own pseudo-terminal for the near end (nearPath() is the path
// to open) and relays bytes between its master side and the far port on two threads,
// one per direction. On the way each direction may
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
// Ownership and order: the simulator reads and writes the far port, so nothing else may
// read it meanwhile; the far port must outlive the simulator. Whoever opens nearPath()
// must close it before the simulator goes away. Stop() (or the destructor) ends both
// relay threads. The counters may be read at any time.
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

struct LinkCounters {
  std::atomic<uint64_t> bytesIn{0};   // taken from the source
  std::atomic<uint64_t> bytesOut{0};  // delivered
  std::atomic<uint64_t> bitsFlipped{0};
  std::atomic<uint64_t> bytesDropped{0};
};

class LinkSimulator {
 public:
  // toFar: what the near end sends; toNear: what the far end sends.
  LinkSimulator(SerialPort& farEnd, LinkDirection toFar, LinkDirection toNear);
  ~LinkSimulator();
  LinkSimulator(const LinkSimulator&) = delete;
  LinkSimulator& operator=(const LinkSimulator&) = delete;

  bool ok() const { return near_ != nullptr; }
  // The pseudo-terminal path for the near end's program or port.
  const std::string& nearPath() const { return nearPath_; }

  void Stop();

  const LinkCounters& toFarCounters() const { return toFar_; }
  const LinkCounters& toNearCounters() const { return toNear_; }
  // The traces of directions made with `trace` (empty otherwise); only after Stop().
  const LinkTrace& toFarTrace() const { return toFarTrace_; }
  const LinkTrace& toNearTrace() const { return toNearTrace_; }

 private:
  void relay(SerialPort& from, SerialPort& to, LinkDirection d, LinkCounters& counters,
             LinkTrace& trace);

  SerialPort& far_;
  std::unique_ptr<TermiosPort> near_;
  std::string nearPath_;
  LinkCounters toFar_, toNear_;
  LinkTrace toFarTrace_, toNearTrace_;  // each written by its relay thread alone
  std::atomic<bool> stop_{false};
  std::thread forward_, backward_;
};

}  // namespace kestrel::test
