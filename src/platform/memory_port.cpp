/*
 * Two BytePipe queues joined crosswise make a port pair, so what one port writes lands in the
 * other's input. Each pipe guards its deque with a mutex and wakes readers on push, interrupt or
 * close; port settings are only stored and recorded for tests.
 */
#include "platform/memory_port.h"

#include <chrono>

namespace kestrel {

void BytePipe::push(const uint8_t* data, int count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.insert(bytes_.end(), data, data + count);
  }
  cv_.notify_all();
}

int BytePipe::pop(uint8_t* out, int max, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait ends early on data, an interrupt or a close; after timeoutMs with nothing, the call
  // still falls through and returns 0.
  cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
               [this] { return !bytes_.empty() || interrupted_ || closed_; });
  // The flag is cleared whatever ended the wait, so an interrupt() sent while no read waits cuts
  // short only the next read's wait.
  interrupted_ = false;
  int n = 0;
  while (n < max && !bytes_.empty()) {
    out[n++] = bytes_.front();
    bytes_.pop_front();
  }
  return n;
}

void BytePipe::interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

void BytePipe::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

size_t BytePipe::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_.size();
}

MemoryPort::MemoryPort(std::shared_ptr<BytePipe> in, std::shared_ptr<BytePipe> out,
                       std::string name)
    : in_(std::move(in)), out_(std::move(out)), name_(std::move(name)) {}

std::pair<std::unique_ptr<MemoryPort>, std::unique_ptr<MemoryPort>> MemoryPort::makePair() {
  // aToB carries a's writes: it is a's output and b's input, and bToA is the reverse.
  auto aToB = std::make_shared<BytePipe>();
  auto bToA = std::make_shared<BytePipe>();
  return {std::make_unique<MemoryPort>(bToA, aToB, "memory-a"),
          std::make_unique<MemoryPort>(aToB, bToA, "memory-b")};
}

int MemoryPort::read(uint8_t* buf, int max, int timeoutMs) { return in_->pop(buf, max, timeoutMs); }

int MemoryPort::write(const uint8_t* buf, int count) {
  // With failWrites set, each write drops its data and reports 0 bytes accepted.
  if (failWrites) return 0;
  out_->push(buf, count);
  return count;
}

bool MemoryPort::getState(LineSettings& settings) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  settings = state_;
  return true;
}

LineApplyResult MemoryPort::setState(const LineSettings& settings) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  state_ = settings;
  statesSet.push_back(settings);
  return {};
}

bool MemoryPort::getProperties(CommProperties& props) {
  props = CommProperties{};
  props.maxBaud = baudflag::B128K;
  return true;
}

void MemoryPort::setBreak(bool on) {
  if (on) ++breaksSent;
}

}  // namespace kestrel
