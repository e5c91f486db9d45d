// DelayLine: the bytes a line holds back for a fixed time, the way a USB serial
// adapter's latency timer does. Each byte leaves no earlier than the time it arrived
// plus the delay, and bytes leave in the order they came (a burst that arrived
// together leaves together).
//
//   DelayLine held(std::chrono::milliseconds(16));
//   held.push(bytes, n, arrival);               // what the line has carried
//   std::vector<uint8_t> out;
//   held.takeDue(now, out);                     // what may be delivered by now
//   if (auto due = held.nextDue()) ...           // when to look again
//
// The caller says what time it is: nothing here reads a clock or waits, so the rule is
// tested with made-up times. One thread owns an instance (LinkSimulator's relay).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kestrel::test {

class DelayLine {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit DelayLine(std::chrono::microseconds delay) : delay_(delay) {}

  // n bytes that reached the line's far side at `arrival`. A burst stamped earlier than
  // one before it (a clock read late) still leaves after it: order is never changed.
  void push(const uint8_t* data, size_t n, TimePoint arrival);
  // Appends to `out`, in order, every byte due at `now`; returns how many.
  size_t takeDue(TimePoint now, std::vector<uint8_t>& out);
  // When the first held byte is due; nothing when none is held.
  std::optional<TimePoint> nextDue() const;
  size_t held() const { return held_; }

 private:
  struct Burst {
    TimePoint due;
    std::vector<uint8_t> bytes;
  };
  std::chrono::microseconds delay_;
  std::deque<Burst> bursts_;
  size_t held_ = 0;
};

}  // namespace kestrel::test
