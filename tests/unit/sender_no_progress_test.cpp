// A receiver that keeps the line busy without taking data ends the send as silence
// would: after a minute without progress, naming what it heard. Virtual time: each
// answer of the scripted receiver moves the sender's clock on by the time it would
// take on a line.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sender_rig.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace zm;
using test::SenderRig;
using test::TakenFile;
using Reply = test::ScriptedPartner::Reply;

using test::randomBytes;

// Where the sender's clock stood when it said why it gave up (before it lets the line
// fall quiet, which takes seconds more while the partner talks on). The value is read
// once the run has ended.
class FailureTime {
 public:
  explicit FailureTime(SenderRig& rig) {
    rig.display.onStatus = [this, &rig](const TransferStatus& s) {
      if (s.kind == TransferStatus::Kind::FileProblem && at_ == 0) at_ = rig.clock.nowMs();
    };
  }
  operator uint64_t() const { return at_; }

 private:
  uint64_t at_ = 0;
};

TEST(SenderNoProgress, AReceiverThatTakesNoDataEndsTheSendAfterAMinuteSayingWhy) {
  // The receiver takes the first 4 KiB, then only talks.
  constexpr size_t kTaken = 4096;
  // A damaged ZRPOS: its CRC digits are wrong.
  const std::string damagedHeader =
      "**\x18"
      "B0900100000"
      "0000\r\n";
  struct Case {
    const char* what;
    // After each subpacket once kTaken have arrived: the answer (none: held back).
    std::function<void(SenderRig&, TakenFile&, int round)> answer;
    // At each wait of the sender once kTaken have arrived, and how long the partner
    // takes to say it.
    std::string whileWaiting;
    uint64_t waitingMs;
    const char* says;
  } cases[] = {
      {"ZRPOS to the same position",
       [](SenderRig& rig, TakenFile& f, int) {
         f.data.resize(kTaken);
         rig.partner.hex(ZRPOS, kTaken);
       },
       "", 0, "the receiver asked for byte 4096 again"},
      {"ZRPOS to earlier positions",
       [](SenderRig& rig, TakenFile& f, int round) {
         const uint32_t back = uint32_t(kTaken - 1024 * (round % 4));
         f.data.resize(back);
         rig.partner.hex(ZRPOS, back);
       },
       "", 0, "without taking data"},
      {"damaged headers", nullptr, damagedHeader, 50, "damaged headers and took no data for 60 s"},
      {"a console printing a line every 200 ms", nullptr, "Hit any key to stop autoboot:  3\r\n",
       200, "the line carried only chatter for 60 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    rig.addFile("stuck.bin", randomBytes(64 * 1024, 21));
    // Every 1 KiB waits for its acknowledgement, as a receiver with a buffer asks.
    rig.partner.behaveAsReceiver(1024);
    bool stuck = false;
    uint64_t stuckAt = 0;
    int rounds = 0;
    rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd) {
      if (!stuck && f.data.size() < kTaken) return Reply::Usual;
      if (!stuck) stuckAt = rig.clock.nowMs();
      stuck = true;
      if (!c.answer) return Reply::Silent;
      rig.clock.advance(50);  // a subpacket and the answer on the line
      c.answer(rig, f, rounds++);
      return Reply::Answered;
    };
    rig.partner.whileWaiting = [&] {
      if (!stuck || c.whileWaiting.empty()) return;
      rig.clock.advance(c.waitingMs);
      rig.partner.write(c.whileWaiting);
    };
    const FailureTime gaveUpAt(rig);
    EXPECT_EQ(rig.run(), TransferOutcome::Failed);
    ASSERT_TRUE(stuck);
    const uint64_t took = uint64_t(gaveUpAt) - stuckAt;
    // The same minute as silence, not a moment more than the partner's last answer.
    EXPECT_GE(took, 60000u);
    EXPECT_LE(took, 61000u);
    const TransferFailure& failure = rig.result().failure;
    EXPECT_NE(failure.detail.find(c.says), std::string::npos) << failure.detail;
    EXPECT_NE(failure.detail.find("of 'stuck.bin'"), std::string::npos) << failure.detail;
    // The receiver is told that the sender gave up.
    EXPECT_TRUE(rig.partner.cancelled);
    ASSERT_EQ(rig.result().files.size(), 1u);
    EXPECT_EQ(rig.result().files[0].outcome, FileOutcome::Failed);
  }
}

TEST(SenderNoProgress, ASlowReceiverThatKeepsTakingDataIsNeverCutOff) {
  // Each 1 KiB is acknowledged after 5 s and the same position is asked for again now
  // and then: over four minutes in all, but progress every few seconds.
  SenderRig rig;
  const std::string contents = randomBytes(48 * 1024, 22);
  rig.addFile("slow.bin", contents);
  rig.partner.behaveAsReceiver(1024);
  int subpackets = 0;
  rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd end) {
    rig.clock.advance(5000);
    if (end == FrameEnd::CrcW && ++subpackets % 3 == 0 && f.data.size() >= 2048) {
      f.data.resize(f.data.size() - 1024);
      rig.partner.hex(ZRPOS, uint32_t(f.data.size()));
      return Reply::Answered;
    }
    return Reply::Usual;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Success) << rig.result().failure.detail;
  EXPECT_GT(rig.clock.nowMs(), 240000u);
  ASSERT_EQ(rig.partner.files.size(), 1u);
  EXPECT_EQ(rig.partner.files[0].data, contents);
}

TEST(SenderNoProgress, AYmodemReceiverWhoseConsoleTalksInsteadOfAcknowledgingEndsTheSend) {
  SenderRig rig;
  rig.addFile("boot.img", randomBytes(8 * 1024, 23));
  rig.partner.behaveAsYmodemReceiver('C');
  bool talking = false;
  uint64_t talkingFrom = 0;
  rig.partner.onBlock0 = [&](const std::string&) {
    talking = true;
    talkingFrom = rig.clock.nowMs();
    return false;  // no ACK: the console prints instead
  };
  rig.partner.whileWaiting = [&] {
    if (!talking) return;
    rig.clock.advance(200);
    rig.partner.write("Loading...\r\n");
  };
  const FailureTime gaveUpAt(rig);
  EXPECT_EQ(rig.run(), TransferOutcome::Failed);
  const uint64_t took = uint64_t(gaveUpAt) - talkingFrom;
  EXPECT_GE(took, 60000u);
  EXPECT_LE(took, 61000u);
  EXPECT_NE(rig.result().failure.detail.find("chatter"), std::string::npos)
      << rig.result().failure.detail;
}

TEST(SenderNoProgress, ChatterBeforeAnyReceiverEndsTheSessionStartLikeItsSilence) {
  SenderRig rig;
  rig.addFile("a.bin", randomBytes(100, 24));
  rig.partner.whileWaiting = [&] {
    rig.clock.advance(200);
    rig.partner.write("login: \r\n");
  };
  const FailureTime gaveUpAt(rig);
  EXPECT_EQ(rig.run(), TransferOutcome::Failed);
  EXPECT_GE(uint64_t(gaveUpAt), 80000u);
  EXPECT_LE(uint64_t(gaveUpAt), 81000u);
  EXPECT_NE(rig.result().failure.detail.find("no receiver answered: the line carried only chatter"),
            std::string::npos)
      << rig.result().failure.detail;
}

}  // namespace
}  // namespace kestrel
