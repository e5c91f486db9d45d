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
  if (ready()) return true;
  // Registered before ready() is tested under the lock: a producer that publishes after
  // that test sees the registration (both sides are sequentially consistent) and wakes
  // us; one that published before it is seen by the test.
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  bool result;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    result = cv_.wait_for(lock, std::chrono::milliseconds(ms), ready);
  }
  waiters_.fetch_sub(1, std::memory_order_relaxed);
  return result;
}

void SystemClock::notify() {
  // The producer's publication comes before this point; the fence orders it before the
  // load of waiters_.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  // Taking the lock orders the publication before a waiter's re-check, so a wake-up
  // between a waiter's test and its sleep cannot be lost.
  { std::lock_guard<std::mutex> lock(mutex_); }
  cv_.notify_all();
}

bool SystemClock::spinFor(const std::function<bool()>& ready, uint32_t us) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  do {
    for (int i = 0; i < 16; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < end);
  return ready();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

}  // namespace kestrel
