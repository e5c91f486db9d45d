// An in-memory serial port: two of them make a null-modem cable inside one process.
// For tests and fuzzing. Thread-safe: one reader thread and any writer.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_port.h"

namespace kestrel {

// A one-way byte pipe with a blocking, timed read.
class BytePipe {
 public:
  void push(const uint8_t* data, int count);
  // Up to max bytes; waits up to timeoutMs for the first. 0 when nothing came.
  int pop(uint8_t* out, int max, int timeoutMs);
  void interrupt();
  void close();  // later reads return at once
  size_t size();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<uint8_t> bytes_;
  bool interrupted_ = false;
  bool closed_ = false;
};

class MemoryPort : public SerialPort {
 public:
  MemoryPort(std::shared_ptr<BytePipe> in, std::shared_ptr<BytePipe> out,
             std::string name = "memory");

  // Two ports joined like a null-modem cable.
  static std::pair<std::unique_ptr<MemoryPort>, std::unique_ptr<MemoryPort>> makePair();

  int read(uint8_t* buf, int max, int timeoutMs) override;
  int readAvailable(uint8_t* buf, int max) override { return in_->pop(buf, max, 0); }
  void interruptRead() override { in_->interrupt(); }
  int write(const uint8_t* buf, int count) override;
  bool getState(LineSettings& settings) override;
  LineApplyResult setState(const LineSettings& settings) override;
  bool getProperties(CommProperties& props) override;
  void setBreak(bool on) override;
  std::string deviceName() const override { return name_; }

  // What the tests look at.
  std::vector<LineSettings> statesSet;
  int breaksSent = 0;
  bool failWrites = false;
  std::shared_ptr<BytePipe> input() { return in_; }
  std::shared_ptr<BytePipe> output() { return out_; }

 private:
  std::shared_ptr<BytePipe> in_, out_;
  std::string name_;
  LineSettings state_;
  std::mutex stateMutex_;
};

}  // namespace kestrel
