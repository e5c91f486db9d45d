#include "platform/clock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <thread>

namespace kestrel {

uint64_t SystemClock::nowMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::sleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// Sleeps while *word holds expected, up to timeout; returns early on a wake-up, a
// changed value or a signal.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds timeout) {
  timespec ts{};
  ts.tv_sec = time_t(timeout.count() / 1000000000);
  ts.tv_nsec = long(timeout.count() % 1000000000);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr,
          0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

}  // namespace

bool SystemClock::waitFor(const std::function<bool()>& ready, uint32_t ms) {
  if (ready()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Registered before ready() is tested: a producer that publishes after that test sees
  // the registration (both sides are sequentially consistent) and advances the sequence,
  // so the futex wait below either finds the value changed and returns at once, or is
  // woken. A producer that published before the test is seen by the test.
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool result = false;
  for (;;) {
    const uint32_t seen = sequence_.load(std::memory_order_seq_cst);
    if (ready()) {
      result = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    FutexWait(sequence_, seen, deadline - now);
  }
  waiters_.fetch_sub(1, std::memory_order_relaxed);
  return result;
}

void SystemClock::notify() {
  // The producer's publication comes before this point; the fence orders it before the
  // load of waiters_.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  sequence_.fetch_add(1, std::memory_order_seq_cst);
  FutexWakeAll(sequence_);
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
