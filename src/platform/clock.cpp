#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace kestrel {

uint64_t SystemClock::nowMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool SystemClock::waitFor(const std::function<bool()>& ready, uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

void SystemClock::notify() {
  // Taking the lock orders the producer's publication before a waiter's re-check, so
  // a wake-up between a waiter's test and its sleep cannot be lost.
  { std::lock_guard<std::mutex> lock(mutex_); }
  cv_.notify_all();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

}  // namespace kestrel
