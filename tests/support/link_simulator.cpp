#include "support/link_simulator.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>

namespace kestrel::test {

namespace {

constexpr int kPollMs = 50;  // how often a quiet relay looks at the stop flag

// How many good units (bits or bytes) come before the next damaged one.
class DamageSchedule {
 public:
  DamageSchedule(double rate, std::mt19937_64& gen) : rate_(rate), gen_(gen) { next_ = draw(); }
  // True when the next unit is damaged; moves on by one unit.
  bool take() {
    if (next_ > 0) {
      if (next_ != kNever) --next_;
      return false;
    }
    next_ = draw();
    return true;
  }
  // Skips up to `units` good units at once; returns how many were skipped.
  uint64_t skip(uint64_t units) {
    if (next_ == kNever) return units;
    uint64_t n = next_ < units ? next_ : units;
    next_ -= n;
    return n;
  }

 private:
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  uint64_t draw() {
    if (rate_ <= 0.0) return kNever;
    if (rate_ >= 1.0) return 0;
    return std::geometric_distribution<uint64_t>(rate_)(gen_);
  }
  double rate_;
  std::mt19937_64& gen_;
  uint64_t next_;
};

}  // namespace

LinkSimulator::LinkSimulator(SerialPort& farEnd, LinkDirection toFar, LinkDirection toNear)
    : far_(farEnd) {
  near_ = TermiosPort::openPty(nearPath_);
  if (!near_) return;
  forward_ = std::thread([this, toFar] { relay(*near_, far_, toFar, toFar_); });
  backward_ = std::thread([this, toNear] { relay(far_, *near_, toNear, toNear_); });
}

LinkSimulator::~LinkSimulator() { Stop(); }

void LinkSimulator::Stop() {
  stop_.store(true);
  if (near_) near_->interruptRead();
  far_.interruptRead();
  if (forward_.joinable()) forward_.join();
  if (backward_.joinable()) backward_.join();
}

void LinkSimulator::relay(SerialPort& from, SerialPort& to, LinkDirection d,
                          LinkCounters& counters) {
  using Clock = std::chrono::steady_clock;
  std::mt19937_64 gen(d.seed);
  DamageSchedule flips(d.bitErrorRate, gen);
  DamageSchedule drops(d.dropRate, gen);
  uint8_t buffer[4096];
  // A throttled line takes about 10 ms worth of bytes at a time, so that the writer
  // feels the line's pace instead of a deep buffer's.
  const int chunk = d.bytesPerSecond
                        ? std::max<int>(1, std::min<int>(sizeof buffer, d.bytesPerSecond / 100))
                        : static_cast<int>(sizeof buffer);
  Clock::time_point lineFree = Clock::now();

  while (!stop_.load()) {
    int n = from.read(buffer, chunk, kPollMs);
    if (n <= 0) continue;
    counters.bytesIn += n;

    int kept = 0;
    for (int i = 0; i < n; ++i) {
      uint8_t b = buffer[i];
      // Clean bits go by eight at a time; each damaged one is flipped.
      uint64_t bit = flips.skip(8);
      while (bit < 8) {
        flips.take();
        b = static_cast<uint8_t>(b ^ (1u << bit));
        ++counters.bitsFlipped;
        bit += 1 + flips.skip(7 - bit);
      }
      if (drops.take()) {
        ++counters.bytesDropped;
        continue;
      }
      buffer[kept++] = b;
    }

    if (d.bytesPerSecond) {
      // The bytes reach the far end when the line has carried them. A line kept busy
      // carries them back to back: the relay's own lateness (a sleep that overshoots, a
      // slow write) is not idle line time, or every chunk would lose a little. Only a
      // pause longer than that starts the line afresh.
      Clock::time_point now = Clock::now();
      if (lineFree + std::chrono::milliseconds(2) < now) lineFree = now;
      lineFree += std::chrono::microseconds(uint64_t(n) * 1000000 / d.bytesPerSecond);
      std::this_thread::sleep_until(lineFree);
    }
    if (kept > 0) {
      int written = to.write(buffer, kept);
      if (written > 0) counters.bytesOut += written;
    }
  }
}

}  // namespace kestrel::test
