#include "support/link_simulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "support/delay_line.h"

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

LinkSimulator::LinkSimulator(SerialPort& farEnd, LinkDirection toFar, LinkDirection toNear,
                             NearTransmit transmit)
    : far_(farEnd) {
  near_ = TermiosPort::openPty(nearPath_);
  if (!near_) return;
  if (transmit == NearTransmit::Uart && !openTransmitPipe()) {
    near_.reset();
    return;
  }
  SerialPort* source = nearTransmit_ ? nearTransmit_.get() : near_.get();
  forward_ =
      std::thread([this, toFar, source] { relay(*source, far_, toFar, toFar_, toFarTrace_); });
  backward_ = std::thread([this, toNear] { relay(far_, *near_, toNear, toNear_, toNearTrace_); });
}

LinkSimulator::~LinkSimulator() {
  Stop();
  if (nearTransmitFd_ >= 0) ::close(nearTransmitFd_);
}

bool LinkSimulator::openTransmitPipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // The kernel rounds a pipe's size up to a power-of-two number of pages: one page here.
  if (fcntl(fds[1], F_SETPIPE_SZ, kUartTransmitBuffer) < 0 ||
      fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  // The port closes the read end; we keep the write end open for as long as we live, so
  // the relay never reads an end of input between writers.
  nearTransmit_ = TermiosPort::adopt(fds[0], fds[0], "near transmit buffer", true);
  if (!nearTransmit_) {
    ::close(fds[1]);
    return false;
  }
  nearTransmitFd_ = fds[1];
  return true;
}

std::unique_ptr<TermiosPort> LinkSimulator::openNear() const {
  if (nearTransmitFd_ < 0) return TermiosPort::open(nearPath_);
  const int readFd = ::open(nearPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Opening the pipe through /proc gives a write side with its own file status flags:
  // non-blocking here, while nearTransmitFd() stays blocking for a child's output.
  const std::string pipePath = "/proc/self/fd/" + std::to_string(nearTransmitFd_);
  const int writeFd = ::open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (readFd < 0 || writeFd < 0) {
    if (readFd >= 0) ::close(readFd);
    if (writeFd >= 0) ::close(writeFd);
    return nullptr;
  }
  // With ownsFds the port closes both, also when it fails to start.
  return TermiosPort::adopt(readFd, writeFd, nearPath_, true);
}

void LinkSimulator::Stop() {
  stop_.store(true);
  if (near_) near_->interruptRead();
  if (nearTransmit_) nearTransmit_->interruptRead();
  far_.interruptRead();
  if (forward_.joinable()) forward_.join();
  if (backward_.joinable()) backward_.join();
}

void LinkSimulator::relay(SerialPort& from, SerialPort& to, LinkDirection d, LinkCounters& counters,
                          LinkTrace& trace) {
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
  // What the line has carried, until its delay is over (at once without one).
  DelayLine held(d.latency);
  std::vector<uint8_t> due;

  while (!stop_.load()) {
    due.clear();
    if (held.takeDue(Clock::now(), due) > 0) {
      int written = to.write(due.data(), static_cast<int>(due.size()));
      if (written > 0) counters.bytesOut += written;
    }
    Clock::time_point now = Clock::now();
    const std::optional<Clock::time_point> nextDue = held.nextDue();
    if (d.bytesPerSecond && now < lineFree) {
      // The line is still carrying the last chunk: nothing more is taken off the
      // sender meanwhile, but what falls due is delivered on time.
      std::this_thread::sleep_until(nextDue && *nextDue < lineFree ? *nextDue : lineFree);
      continue;
    }
    int waitMs = kPollMs;
    if (nextDue) {
      // Rounded up: a read that returns a little late costs less than a busy loop.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*nextDue - now).count();
      waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, kPollMs));
    }
    int n = from.read(buffer, chunk, waitMs);
    if (n <= 0) continue;
    counters.bytesIn += n;
    if (d.trace) {
      trace.bytes.append(reinterpret_cast<const char*>(buffer), size_t(n));
      trace.chunks.push_back({Clock::now(), trace.bytes.size()});
    }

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

    now = Clock::now();
    if (d.bytesPerSecond) {
      // The bytes reach the far end when the line has carried them. A line kept busy
      // carries them back to back: the relay's own lateness (a sleep that overshoots, a
      // slow write) is not idle line time, or every chunk would lose a little. Only a
      // pause longer than that starts the line afresh.
      if (lineFree + std::chrono::milliseconds(2) < now) lineFree = now;
      lineFree += std::chrono::microseconds(uint64_t(n) * 1000000 / d.bytesPerSecond);
    } else {
      lineFree = now;
    }
    held.push(buffer, size_t(kept), lineFree);
  }
}

}  // namespace kestrel::test
