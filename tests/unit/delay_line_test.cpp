// The link simulator's delay: a byte leaves no earlier than its arrival plus the delay,
// and bytes leave in the order they came. Times are made up: nothing waits.
#include "support/delay_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel::test {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using TimePoint = DelayLine::TimePoint;

const TimePoint t0{std::chrono::seconds(1000)};

void push(DelayLine& line, const std::string& bytes, TimePoint at) {
  line.push(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), at);
}

std::string takeDue(DelayLine& line, TimePoint now) {
  std::vector<uint8_t> out;
  line.takeDue(now, out);
  return std::string(out.begin(), out.end());
}

TEST(DelayLine, ABurstLeavesWhenItsDelayIsOverAndNotBefore) {
  DelayLine line(milliseconds(16));
  push(line, "ab", t0);
  push(line, "c", t0 + milliseconds(5));
  EXPECT_EQ(takeDue(line, t0), "");
  EXPECT_EQ(takeDue(line, t0 + milliseconds(16) - microseconds(1)), "");
  EXPECT_EQ(line.nextDue(), t0 + milliseconds(16));
  EXPECT_EQ(line.held(), 3u);
  EXPECT_EQ(takeDue(line, t0 + milliseconds(16)), "ab");
  EXPECT_EQ(line.nextDue(), t0 + milliseconds(21));
  // Late looking delivers everything due by then, in order, and nothing is left.
  push(line, "d", t0 + milliseconds(6));
  EXPECT_EQ(takeDue(line, t0 + milliseconds(40)), "cd");
  EXPECT_EQ(line.held(), 0u);
  EXPECT_FALSE(line.nextDue().has_value());
}

TEST(DelayLine, AnEarlierStampNeverOvertakesBytesAlreadyHeld) {
  DelayLine line(milliseconds(4));
  push(line, "first", t0 + milliseconds(10));
  push(line, "second", t0 + milliseconds(2));  // a clock read late by the writer
  EXPECT_EQ(takeDue(line, t0 + milliseconds(13)), "");
  EXPECT_EQ(takeDue(line, t0 + milliseconds(14)), "firstsecond");
}

TEST(DelayLine, WithoutADelayBytesLeaveAsTheyArriveAndEmptyBurstsAreNothing) {
  DelayLine line(microseconds(0));
  push(line, "", t0);
  EXPECT_FALSE(line.nextDue().has_value());
  push(line, "x", t0);
  EXPECT_EQ(takeDue(line, t0), "x");
}

}  // namespace
}  // namespace kestrel::test
