// A frame layer on a line channel without a reader thread, for the frame-layer tests.
//
// Bytes that "arrive" are placed straight into the channel's receive ring, now or at a
// chosen time on a ManualClock (so every timeout passes at once and in order); the port
// records every write the frame layer makes; the status line of both sides is recorded,
// so diagnostics can be compared as texts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/frame_layer.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "settings/transfer_options.h"
#include "support/fake_ports.h"
#include "support/recording_display.h"

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Concatenation, for building line images.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class FrameRig {
 public:
  explicit FrameRig(TransferRole role = TransferRole::Receiving) {
    session.setRole(role);
    session.setVerbosity(2);
    session.setObserver(&status);
    line.attachPort(&port);
    clock.onWait = [this](uint64_t now) { deliverDue(now); };
  }

  // Bytes in the receive ring from now on (placed after any unread ones, wrapping at
  // the ring's end as the reader thread would).
  void arrive(const Bytes& bytes) {
    int read = line.readIndex();
    int write = line.writeIndex();
    int unread = line.Available();
    ASSERT_LT(unread + int(bytes.size()), LineChannel::kRingSize) << "test feeds too much at once";
    uint8_t* ring = line.ringForTest();
    for (uint8_t b : bytes) {
      if (write == LineChannel::kRingSize) write = 0;
      ring[write++] = b;
    }
    line.setIndicesForTest(read, write);
  }
  void arrive(const std::string& s) { arrive(bytesOf(s)); }

  // Moves the (empty) ring's read and write positions, e.g. close to its end.
  void placeEmptyRingAt(int index) { line.setIndicesForTest(index, index); }

  // Bytes that arrive once the clock has moved on by ms (a read waiting then sees them).
  void arriveAfter(uint64_t ms, const Bytes& bytes) {
    scheduled_.emplace(clock.nowMs() + ms, bytes);
  }

  // What the frame layer wrote since the last take, and forget it.
  Bytes takeWritten() {
    Bytes out = port.written;
    port.clear();
    return out;
  }

  // Sends what was written so far back into our own receive ring (a loop-back cable).
  void loopBack() { arrive(takeWritten()); }

  // The status line of both sides, without the alternation marker and without the line
  // channel's own "Wait data" reports (they depend on how long a read waits, not on the
  // frame layer); OK as "OK".
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const std::string& s : status.plainStatus()) {
      if (s == "<OK>") out.push_back("OK");
      else if (s != "Wait data" && s != "<blank>") out.push_back(s);
    }
    return out;
  }

  ManualClock clock;
  FakePort port;  // records every write
  RecordingDisplay status;
  SessionContext session;
  TransferOptions options;
  LineChannel line{session, options, clock};
  FrameLayer frame{line, session};

 private:
  void deliverDue(uint64_t now) {
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
      Bytes bytes = scheduled_.begin()->second;
      scheduled_.erase(scheduled_.begin());
      arrive(bytes);
    }
  }
  std::multimap<uint64_t, Bytes> scheduled_;
};

}  // namespace kestrel::test
