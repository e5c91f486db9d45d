// A serial port for tests that need more than MemoryPort's in-memory cable.
//
// On its own, FakePort hands out scripted chunks to reads (and records every read),
// records what is written, and keeps the device state it is given. Wrapped around
// another port, it passes everything on and can damage chosen writes on the way.
//
//   FakePort capture;                 // records writes; reads find nothing
//   FakePort damaging(memoryPortEnd); // a line that can flip a bit in a write
//
// Header-only and free of GoogleTest, so that the fuzz targets can use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "platform/termios_mapping.h"

namespace kestrel::test {

class FakePort : public SerialPort {
 public:
  FakePort() = default;
  explicit FakePort(SerialPort& inner) : inner_(&inner) {}

  // --- reads (without an inner port) ---
  struct Read {
    int max;
    int timeoutMs;
  };
  std::deque<std::vector<uint8_t>> chunks;  // one per read; missing or empty: nothing came
  std::vector<Read> reads;
  int oversizedChunks = 0;  // chunks longer than the read that took them asked for

  // Chunks that are there at once, for readAvailable (one each); none: nothing is.
  std::deque<std::vector<uint8_t>> ready;
  int availableReads = 0;

  void give(std::vector<uint8_t> chunk) { chunks.push_back(std::move(chunk)); }
  void give(int count, uint8_t first = 0) {
    std::vector<uint8_t> c(count);
    for (int i = 0; i < count; ++i) c[i] = uint8_t(first + i);
    give(std::move(c));
  }

  // --- writes ---
  int accepts = 1 << 30;         // bytes the line still takes; then writes make no progress
  bool hungUp = false;           // the line hung up: writes fail, lost() says so
  bool keepWritten = true;       // off: only count (a long fuzz run)
  std::vector<uint8_t> written;  // without an inner port
  std::vector<int> writeSizes;   // without an inner port
  long writtenCount = 0;
  // Writes longer than 8 bytes that still get one bit flipped in their middle byte
  // (letters stay plain bytes, so a frame arrives with a wrong CRC).
  int damageNextWrites = 0;
  // Told of every write, with the bytes as they went on (damaged ones included).
  std::function<void(const uint8_t*, int)> onWrite;

  void clear() {
    written.clear();
    writeSizes.clear();
  }

  // --- device state (without an inner port) ---
  LineSettings state;
  std::vector<LineSettings> statesSet;
  // Fields the device does not take: it keeps its own value and says so, as a driver
  // read back after tcsetattr does.
  std::vector<LineField> refuses;
  std::string name = "fake";

  // Told of every byte read through an inner port (a capture of what the line brought).
  std::function<void(const uint8_t*, int)> onRead;

  int read(uint8_t* buf, int max, int timeoutMs) override {
    if (inner_) {
      int n = inner_->read(buf, max, timeoutMs);
      if (onRead && n > 0) onRead(buf, n);
      return n;
    }
    reads.push_back({max, timeoutMs});
    if (chunks.empty() && !ready.empty()) {  // bytes already there: a timed read gets them too
      chunks.push_back(std::move(ready.front()));
      ready.pop_front();
    }
    if (chunks.empty()) return 0;
    std::vector<uint8_t> c = std::move(chunks.front());
    chunks.pop_front();
    if (int(c.size()) > max) ++oversizedChunks;
    int n = std::min<int>(max, int(c.size()));
    std::copy(c.begin(), c.begin() + n, buf);
    return n;
  }
  int readAvailable(uint8_t* buf, int max) override {
    if (inner_) {
      int n = inner_->readAvailable(buf, max);
      if (onRead && n > 0) onRead(buf, n);
      return n;
    }
    ++availableReads;
    if (ready.empty()) return 0;
    std::vector<uint8_t> c = std::move(ready.front());
    ready.pop_front();
    if (int(c.size()) > max) ++oversizedChunks;
    int n = std::min<int>(max, int(c.size()));
    std::copy(c.begin(), c.begin() + n, buf);
    return n;
  }
  bool lost() const override { return inner_ ? inner_->lost() : hungUp; }
  int write(const uint8_t* buf, int count) override {
    if (!inner_) {
      if (hungUp) return -1;
      count = std::min(count, accepts);
      accepts -= count;
    }
    std::vector<uint8_t> copy(buf, buf + count);
    if (damageNextWrites > 0 && count > 8) {
      --damageNextWrites;
      copy[count / 2] ^= 0x01;
    }
    writtenCount += count;
    if (inner_) {
      int n = inner_->write(copy.data(), count);
      if (onWrite && n > 0) onWrite(copy.data(), n);
      return n;
    }
    if (keepWritten) {
      written.insert(written.end(), copy.begin(), copy.end());
      writeSizes.push_back(count);
    }
    if (onWrite) onWrite(copy.data(), count);
    return count;
  }
  bool getState(LineSettings& settings) override {
    if (inner_) return inner_->getState(settings);
    settings = state;
    return true;
  }
  LineApplyResult setState(const LineSettings& asked) override {
    if (inner_) return inner_->setState(asked);
    LineSettings got = asked;
    for (LineField f : refuses) {
      if (f == LineField::Speed) got.speed = state.speed;
      if (f == LineField::Parity) got.parity = state.parity;
      if (f == LineField::StopBits) got.stopBits = state.stopBits;
      if (f == LineField::Handshake) got.handshake = state.handshake;
    }
    state = got;
    statesSet.push_back(asked);
    // What it kept, said as a real port says it.
    return CompareLineSettings(asked, got);
  }
  bool getProperties(CommProperties& props) override {
    if (inner_) return inner_->getProperties(props);
    props = CommProperties{};
    return true;
  }
  void setBreak(bool on) override {
    if (inner_) inner_->setBreak(on);
  }
  std::string deviceName() const override { return name; }

 private:
  SerialPort* inner_ = nullptr;
};

}  // namespace kestrel::test
