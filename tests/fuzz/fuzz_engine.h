// An engine for fuzz targets: no reader thread, a clock that never really waits, a port
// that swallows what the engine writes, and input either placed straight into the
// receive ring (feed) or read from the port by reader turns while the engine waits
// (giveWhenWaited).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/serial_port.h"
#include "support/fake_ports.h"

namespace kestrel::fuzz {

// A folder of its own for everything a fuzz run writes.
inline const std::string& scratchFolder() {
  static std::string path = [] {
    char pattern[] = "/tmp/kestrel-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    ::setenv("XDG_STATE_HOME", made, 1);
    ::setenv("XDG_CONFIG_HOME", made, 1);
    return std::string(made);
  }();
  return path;
}

struct FuzzEngine {
  FuzzEngine() : fs(scratchFolder()), engine(fs, clock) {
    state.speed = 9600;
    port.state = state;
    port.keepWritten = false;
    engine.line().attachPort(&port);
    engine.line().setBaudRateForTest(9600);
  }

  // Places up to a ring's worth of bytes as if the reader thread had received them.
  size_t feed(const uint8_t* data, size_t size) {
    size_t n =
        size < size_t(LineChannel::kRingSize - 1) ? size : size_t(LineChannel::kRingSize - 1);
    std::memcpy(engine.line().ringForTest(), data, n);
    engine.line().setIndicesForTest(0, int(n));
    return n;
  }

  // Hands the input to the line the way the reader thread would, when the engine waits
  // for bytes: each wait (or spin) is one reader turn, whose port read brings the next
  // piece of the input (at most `chunk` bytes, and no more than the reader asks for).
  // Nothing is there before the first wait, so a purge at the start finds nothing to
  // drop; once the input is all read, the line stays quiet and the waits time out.
  void giveWhenWaited(const uint8_t* data, size_t size, size_t chunk) {
    pending_.assign(data, data + size);
    given_ = 0;
    chunk_ = chunk;
    port.chunks.clear();
    port.ready.clear();
    engine.line().ResetReader();
    clock.onWait = [this](uint64_t) { readerTurn(); };
    clock.onSpin = [this] { readerTurn(); };
  }

  ManualClock clock;
  FileSystem fs;
  test::FakePort port;  // counts what the engine writes
  LineSettings state;
  Engine engine;

 private:
  void readerTurn() {
    LineChannel& line = engine.line();
    const int request = line.readerRequest();
    if (given_ < pending_.size() && port.chunks.empty() && request > 0) {
      const size_t n = std::min({chunk_, pending_.size() - given_, size_t(request)});
      port.give(std::vector<uint8_t>(pending_.begin() + long(given_),
                                     pending_.begin() + long(given_ + n)));
      given_ += n;
    }
    line.ReaderTurn();
  }

  std::vector<uint8_t> pending_;
  size_t given_ = 0;
  size_t chunk_ = 1;
};

}  // namespace kestrel::fuzz
