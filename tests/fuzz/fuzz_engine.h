// An engine for fuzz targets: no reader thread, a clock that never really waits, a port
// that swallows what the engine writes, and input placed straight into the receive ring.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
    state.BaudRate = 9600;
    port.state = state;
    port.keepWritten = false;
    engine.line().attachPort(&port);
    engine.line().setBaudRateForTest(9600);
  }

  // Places up to a ring's worth of bytes as if the reader thread had received them.
  size_t feed(const uint8_t* data, size_t size) {
    size_t n = size < size_t(LineChannel::kRingSize - 1) ? size : size_t(LineChannel::kRingSize - 1);
    std::memcpy(engine.line().ringForTest(), data, n);
    engine.line().setIndicesForTest(0, int(n));
    return n;
  }

  ManualClock clock;
  FileSystem fs;
  test::FakePort port;  // counts what the engine writes
  Dcb state;
  Engine engine;
};

}  // namespace kestrel::fuzz
