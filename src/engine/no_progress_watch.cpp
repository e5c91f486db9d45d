// The sender's no-progress watch (see no_progress_watch.h).
#include "engine/no_progress_watch.h"

namespace kestrel {

void NoProgressWatch::restart(std::chrono::milliseconds limit) {
  limit_ = limit;
  // Starting best_ at -1 makes any first position progress, even 0, since int64_t(0) > -1.
  best_ = -1;
  sentMark_ = 0;
  progressed();
}

void NoProgressWatch::progressed() {
  since_ = clock_.nowMs();
  // Clearing every count here means reason() only describes what was heard after the latest
  // progress.
  repeats_ = damaged_ = idle_ = noise_ = 0;
}

void NoProgressWatch::confirmed(uint32_t position) {
  // Widened to int64_t so that a best_ of -1 is beaten by every position, including 0.
  if (int64_t(position) > best_) {
    best_ = position;
    progressed();
  } else {
    // A confirmation at or behind the best changes nothing and counts as an idle answer.
    ++idle_;
  }
}

void NoProgressWatch::askedFor(uint32_t position) {
  if (int64_t(position) > best_) {
    best_ = position;
    progressed();
    return;
  }
  ++repeats_;
  // Only the latest repeated position is kept, and reason() names it.
  repeatedPosition_ = position;
}

bool NoProgressWatch::expired() const {
  // For example, since_ 1000 and now 61000 give 60000, which expires a 60000 ms limit.
  return clock_.nowMs() - since_ >= uint64_t(limit_.count());
}

std::string NoProgressWatch::reason() const {
  const std::string seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()) + " s";
  // The commonest kind names it; a request for data again says the most.
  if (repeats_ > 0 && repeats_ >= damaged_ && repeats_ >= idle_)
    return "the receiver asked for byte " + std::to_string(repeatedPosition_) + " again " +
           std::to_string(repeats_) + (repeats_ == 1 ? " time" : " times") + " without taking data";
  // On a tie, damaged headers win over idle answers: damaged 3 and idle 3 give the damaged-header
  // text.
  if (damaged_ > 0 && damaged_ >= idle_)
    return "the receiver sent " + std::to_string(damaged_) +
           (damaged_ == 1 ? " damaged header" : " damaged headers") + " and took no data for " +
           seconds;
  if (idle_ > 0)
    return "the receiver answered " + std::to_string(idle_) + (idle_ == 1 ? " time" : " times") +
           " without taking data for " + seconds;
  if (noise_ > 0)
    return "the line carried only chatter for " + seconds + " (" + std::to_string(noise_) +
           (noise_ == 1 ? " byte" : " bytes") + " that were no answer)";
  return "";
}

}  // namespace kestrel
