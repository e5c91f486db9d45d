/*
 * Queues each pushed burst with its due time, releases the front bursts due by the caller's time,
 * and keeps held_ equal to the queued byte count.
 */
#include "support/delay_line.h"

namespace kestrel::test {

void DelayLine::push(const uint8_t* data, size_t n, TimePoint arrival) {
  if (n == 0) return;
  TimePoint due = arrival + delay_;
  // Clamping to the previous burst's due time keeps the queue sorted, so takeDue can stop at the
  // first burst not yet due.
  if (!bursts_.empty() && due < bursts_.back().due) due = bursts_.back().due;
  bursts_.push_back({due, std::vector<uint8_t>(data, data + n)});
  held_ += n;
}

size_t DelayLine::takeDue(TimePoint now, std::vector<uint8_t>& out) {
  size_t taken = 0;
  while (!bursts_.empty() && bursts_.front().due <= now) {
    const std::vector<uint8_t>& bytes = bursts_.front().bytes;
    out.insert(out.end(), bytes.begin(), bytes.end());
    taken += bytes.size();
    bursts_.pop_front();
  }
  held_ -= taken;
  return taken;
}

std::optional<DelayLine::TimePoint> DelayLine::nextDue() const {
  if (bursts_.empty()) return std::nullopt;
  return bursts_.front().due;
}

}  // namespace kestrel::test
