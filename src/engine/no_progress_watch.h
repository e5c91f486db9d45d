// The sender's watch for a receiver that keeps the line busy without taking data.
//
// Silence ends a wait by itself (the read timeouts), but a receiver that answers every
// frame with a request for a position it asked for before, damaged headers, or a
// console that prints a line every few hundred milliseconds never lets a read time
// out. Everything the sender hears that is not progress is counted here, against the
// same limit as silence: once `limit` has passed since the last progress, the sender
// gives up and says what it heard.
//
// Progress is the receiver confirming a position beyond any it confirmed before in this
// file (a ZACK or ZRPOS further on, an acknowledged block), a file done, or data sent
// beyond anything sent before in this file (a streaming receiver says nothing while
// it takes data).
//
// Owned by the Sender and used on its thread only; the clock is the engine's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace kestrel {

class NoProgressWatch {
 public:
  explicit NoProgressWatch(Clock& clock) : clock_(clock) {}

  // A new step (the session start, a new file): progress now, nothing counted, nothing
  // confirmed or sent yet; the limit for what follows.
  void restart(std::chrono::milliseconds limit);
  void progressed();

  // The receiver confirmed (ZACK) or asked for (ZRPOS) this position. Progress when it
  // lies beyond its best; a repeated request otherwise.
  void confirmed(uint32_t position);
  void askedFor(uint32_t position);
  // Data up to this position has been sent: progress when it is further than before.
  void sent(uint32_t position) {
    if (position > sentMark_) {
      sentMark_ = position;
      progressed();
    }
  }
  // Answers that change nothing: a damaged header, any other answer, a byte of noise.
  void damagedHeader() { ++damaged_; }
  void idleAnswer() { ++idle_; }
  void noise(int bytes = 1) { noise_ += uint64_t(bytes); }

  bool expired() const;
  // What was heard since the last progress, in words ("the receiver asked for byte 4096
  // again 500 times without taking data"); "" when nothing but silence.
  std::string reason() const;

  std::chrono::milliseconds limit() const { return limit_; }

 private:
  Clock& clock_;
  std::chrono::milliseconds limit_{60000};
  uint64_t since_ = 0;     // the clock at the last progress
  int64_t best_ = -1;      // the receiver's furthest confirmed position in this file
  uint32_t sentMark_ = 0;  // the furthest data sent in this file
  // Counts since the last progress.
  uint64_t repeats_ = 0;
  uint32_t repeatedPosition_ = 0;
  uint64_t damaged_ = 0;
  uint64_t idle_ = 0;
  uint64_t noise_ = 0;
};

}  // namespace kestrel
