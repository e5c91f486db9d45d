// Time for the engine: a millisecond clock, sleeping, and a wait that a producer can
// end early. Injected so that the timing rules can be tested without real waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace kestrel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds.
  virtual uint64_t nowMs() = 0;
  virtual void sleepMs(uint32_t ms) = 0;
  // Waits until ready() holds or ms milliseconds have passed; returns ready().
  // notify() wakes every waiter to test ready() again.
  virtual bool waitFor(const std::function<bool()>& ready, uint32_t ms) = 0;
  virtual void notify() = 0;
  // Tests ready() again and again for up to us microseconds without sleeping; returns
  // ready(). For a caller that expects it within microseconds, where going to sleep and
  // being woken would cost more. This base looks once.
  virtual bool spinFor(const std::function<bool()>& ready, uint32_t /*us*/) { return ready(); }
};

// The real clock: steady_clock, and waits on a Linux futex: a waiter sleeps on a
// sequence number that notify() advances, so a hand-off costs one wait and one wake-up
// system call (a condition variable needs a third, for its mutex).
class SystemClock : public Clock {
 public:
  uint64_t nowMs() override;
  void sleepMs(uint32_t ms) override;
  bool waitFor(const std::function<bool()>& ready, uint32_t ms) override;
  void notify() override;
  bool spinFor(const std::function<bool()>& ready, uint32_t us) override;

  static SystemClock& instance();

 private:
  std::atomic<uint32_t> sequence_{0};  // advanced by every notify() that finds a waiter
  // Threads inside waitFor. notify() skips the lock and the wake-up when there are none,
  // so a producer that publishes often pays nothing while nobody waits.
  std::atomic<int> waiters_{0};
};

// A clock for tests: time moves only when someone sleeps or waits in vain.
class ManualClock : public Clock {
 public:
  uint64_t nowMs() override { return now_; }
  void sleepMs(uint32_t ms) override { now_ += ms; }
  bool waitFor(const std::function<bool()>& ready, uint32_t ms) override {
    if (ready()) return true;
    if (onWait) onWait(now_);
    if (ready()) return true;
    now_ += ms;
    return ready();
  }
  void notify() override {}
  // A spin takes no time here: it calls onSpin (a test can make bytes arrive during it)
  // and looks once.
  bool spinFor(const std::function<bool()>& ready, uint32_t) override {
    ++spins;
    if (onSpin) onSpin();
    return ready();
  }
  void advance(uint64_t ms) { now_ += ms; }

  int spins = 0;
  std::function<void()> onSpin;

  // Called on every wait that would block, with the current time: a test can make
  // bytes "arrive" at a chosen moment.
  std::function<void(uint64_t)> onWait;

 private:
  uint64_t now_ = 0;
};

}  // namespace kestrel
