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

// The receiving program not started yet: a shell at the other end echoes each header,
// its ZDLE taken by the line editor, and runs it as a command. That is no receiver: the
// sender asks again at most once (each time is a command at the shell), waits on, and
// takes a receiver started meanwhile; without one it ends as a silent line does.
TEST(SenderSessionStart, AShellEchoingOurStartIsNoReceiver) {
  for (const bool receiverStarts : {false, true}) {
    SCOPED_TRACE(receiverStarts ? "rz started after 10 s" : "no receiver");
    test::SenderRig s;
    s.addFile("f", "data");
    size_t echoed = 0;
    bool started = false;
    s.partner.whileWaiting = [&] {
      if (started) return;
      std::string echo;
      for (; echoed < s.partner.transcript.size(); ++echoed) {
        const char c = s.partner.transcript[echoed];
        if (c != '\x11') echo += c == '\x18' ? '\a' : c;
      }
      if (!echo.empty()) s.partner.write(echo + "\nbash: command not found\r\n$ ");
      if (receiverStarts && s.clock.nowMs() > 10000) {
        started = true;
        s.partner.behaveAsReceiver();
        s.partner.zrinit(0, zm::CANFDX | zm::CANOVIO | zm::CANFC32);
      }
    };
    const TransferOutcome outcome = s.run();
    EXPECT_LE(s.partner.count(zm::ZNAK), 1);
    if (receiverStarts) {
      EXPECT_EQ(outcome, TransferOutcome::Success) << s.result().failure.detail;
      ASSERT_EQ(s.partner.files.size(), 1u);
      EXPECT_EQ(s.partner.files[0].data, "data");
    } else {
      EXPECT_EQ(outcome, TransferOutcome::Failed);
      EXPECT_EQ(s.result().failure.kind, TransferFailure::Kind::PartnerSilent);
      EXPECT_EQ(s.result().failure.detail.rfind("no receiver answered", 0), 0u)
          << s.result().failure.detail;
      EXPECT_GE(s.clock.nowMs(), 80000u);
    }
  }
}

}  // namespace
}  // namespace kestrel
