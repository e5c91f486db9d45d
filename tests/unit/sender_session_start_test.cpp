// The sender's wait for the partner's first answer, on a manual clock: what ends it,
// what does not, and how long it lasts.
#include <gtest/gtest.h>

#include <string>

#include "sender_rig.h"

namespace kestrel {
namespace {

TEST(SenderSessionStart, TwoCanPairsEndTheWaitOnePairDoesNot) {
  struct Case {
    std::string answer;
    bool ymodemStarts;  // block 0 went out
  } cases[] = {
      {"\x18\x18\x18\x18", false},
      {"rz\r\x18\x18\x18\x18", false},
      {"\x18\x18x"
       "C",
       true},
      {"\x18x\x18\x18"
       "C",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answer));
    test::SenderRig s;  // a partner that only says the answer
    s.addFile("f", "data");
    s.partner.write(c.answer);
    EXPECT_EQ(s.run(), TransferOutcome::Failed);
    const std::string& line = s.partner.transcript;
    EXPECT_EQ(line.find(std::string("\x01\x00\xFF", 3)) != std::string::npos, c.ymodemStarts);
    EXPECT_NE(line.find(test::kCancelSequence), std::string::npos);
    // The cancel ends it, or the YMODEM receiver that never answers block 0.
    EXPECT_EQ(s.result().failure.kind, c.ymodemStarts ? TransferFailure::Kind::PartnerSilent
                                                      : TransferFailure::Kind::PartnerCancelled);
    // Ended by the answer, not by the 80-second limit.
    if (!c.ymodemStarts) {
      EXPECT_LT(s.clock.nowMs(), 80000u);
    }
  }
}

TEST(SenderSessionStart, SilenceEndsTheWaitAfter80Seconds) {
  test::SenderRig s;  // a partner that says nothing
  s.addFile("f", "data");
  EXPECT_EQ(s.run(), TransferOutcome::Failed);
  // The wait ends at 80 s; then the line is left to fall quiet before the session ends.
  const uint64_t settle = uint64_t(LineChannel::kSettleQuiet.count());
  EXPECT_GE(s.clock.nowMs(), 80000u + settle);
  EXPECT_LT(s.clock.nowMs(), 81000u + settle);
  const std::string& line = s.partner.transcript;
  // ZRQINIT, nothing before it, then the cancel sequence.
  EXPECT_EQ(line.rfind("**\x18"
                       "B00",
                       0),
            0u)
      << testing::PrintToString(line);
  EXPECT_EQ(line.substr(line.size() - test::kCancelSequence.size()), test::kCancelSequence);
}

}  // namespace
}  // namespace kestrel
