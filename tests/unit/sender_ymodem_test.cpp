// The sender's YMODEM batch against a scripted receiver that answers the session start
// with "C", NAK or "G".
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sender_rig.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::ScriptedPartner;
using test::SenderRig;

using test::randomBytes;

TEST(SenderYmodem, BatchArrivesWhateverTheReceiverAsksFor) {
  struct Case {
    const char* what;
    char request;
    std::string prefix;  // what the receiver says before its first request
  } cases[] = {
      {"CRC-16 (C)", 'C', ""},
      {"checksum (NAK)", 0x15, ""},
      {"streaming (G)", 'G', ""},
      {"one CAN pair of noise first", 'C', "\x18\x18x"},
  };
  const std::string longName = std::string(150, 'L') + ".bin";
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"a.bin", randomBytes(3000, 1)},
      {"empty", ""},
      {"tail.bin", randomBytes(1100, 2)},
      {longName, randomBytes(130, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    for (const auto& [name, contents] : sent) rig.addFile(name, contents);
    rig.partner.behaveAsYmodemReceiver(c.request, c.prefix);
    EXPECT_EQ(rig.run(), TransferOutcome::Success);
    const auto& got = rig.partner.files;
    EXPECT_EQ(rig.partner.error(), "") << " after " << got.size() << " files";
    EXPECT_TRUE(rig.partner.finished);
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(sent[i].first);
      EXPECT_TRUE(got[i].complete);
      EXPECT_EQ(got[i].name(), sent[i].first);
      EXPECT_EQ(got[i].data, sent[i].second);
      const std::string fields = got[i].fields();
      EXPECT_EQ(fields.substr(0, fields.find(' ')), std::to_string(sent[i].second.size()));
      // Only the two YMODEM block lengths ever go out.
      for (int length : got[i].blockLengths) EXPECT_TRUE(length == 128 || length == 1024) << length;
    }
    // A name too long for a 128-byte block 0 goes in a 1024-byte one, whole.
    EXPECT_EQ(got[3].block0Length, 1024);
    EXPECT_EQ(got[0].block0Length, 128);
    EXPECT_TRUE(rig.frontEnd.boxes().empty());
  }
}

TEST(SenderYmodem, BlockLengthsFollowTheRequestAndWhatIsLeftOfTheFile) {
  // 1024-byte blocks when the receiver asked for the CRC (or streaming), until no more
  // than 896 bytes are left; the 8-bit checksum keeps to 128-byte blocks.
  struct Case {
    const char* what;
    char request;
    std::vector<int> lengths;
  } cases[] = {
      {"streaming (G)", 'G', {1024, 1024, 128, 128, 128, 128, 128, 128, 128}},
      {"CRC-16 (C)", 'C', {1024, 1024, 128, 128, 128, 128, 128, 128, 128}},
      {"checksum (NAK)", 0x15, std::vector<int>(23, 128)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    const std::string contents = randomBytes(2900, 4);
    rig.addFile("f", contents);
    rig.partner.behaveAsYmodemReceiver(c.request);
    EXPECT_EQ(rig.run(), TransferOutcome::Success);
    EXPECT_EQ(rig.partner.error(), "");
    const auto& got = rig.partner.files;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].blockLengths, c.lengths);
    EXPECT_EQ(got[0].data, contents);
  }
}

TEST(SenderYmodem, ReceiverThatNeverAsksForAnotherFileEndsTheBatchAfterAShortWait) {
  // XMODEM-only receivers and bootloader commands take one file and then stay silent
  // or print to their console; the data is all there, so the send succeeds with a note.
  struct Case {
    const char* what;
    std::string after;
  } cases[] = {
      {"silent", ""},
      {"console talk", "\r\n## Total Size      = 0x00000bb8 = 3000 Bytes\r\n=> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    const std::string contents = randomBytes(3000, 6);
    rig.addFile("only.bin", contents);
    rig.partner.behaveAsYmodemReceiver('C');
    rig.partner.afterOneFile = c.after;
    const uint64_t start = rig.clock.nowMs();
    EXPECT_EQ(rig.run(), TransferOutcome::Success);
    EXPECT_EQ(rig.partner.error(), "");
    ASSERT_EQ(rig.partner.files.size(), 1u);
    EXPECT_TRUE(rig.partner.files[0].complete);
    EXPECT_EQ(rig.partner.files[0].data, contents);
    EXPECT_FALSE(rig.partner.finished);  // no empty block 0 was taken
    EXPECT_EQ(rig.result().note,
              "the receiver did not ask for another file (XMODEM-only receiver?)");
    EXPECT_TRUE(rig.frontEnd.boxes().empty());
    // About a second of waiting after the last file, not the minute of a session
    // start nor the seconds a batch receiver may take between files.
    EXPECT_LT(rig.clock.nowMs() - start, 2500u);
  }
}

TEST(SenderYmodem, ReceiverThatStopsAfterTheFirstOfTwoFilesFailsTheBatchSoon) {
  SenderRig rig;
  rig.addFile("first.bin", randomBytes(1500, 7));
  rig.addFile("second.bin", randomBytes(1500, 8));
  rig.partner.behaveAsYmodemReceiver('C');
  rig.partner.afterOneFile = "";
  const uint64_t start = rig.clock.nowMs();
  EXPECT_EQ(rig.run(), TransferOutcome::Failed);
  ASSERT_EQ(rig.partner.files.size(), 1u);
  EXPECT_TRUE(rig.partner.files[0].complete);
  EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::PartnerSilent);
  EXPECT_NE(rig.result().failure.detail.find("did not ask for another file"), std::string::npos)
      << rig.result().failure.detail;
  ASSERT_FALSE(rig.result().files.empty());
  EXPECT_EQ(rig.result().files[0].outcome, FileOutcome::Sent);
  EXPECT_LT(rig.clock.nowMs() - start, 15000u);
}

TEST(SenderYmodem, ConvertedTextStaysReadableUntilItsLastBlockHasGone) {
  SenderRig rig;
  rig.senderSide.fileType = FileType::Text;
  rig.sender.options().convertContents = 1;
  rig.sender.options().localText = TextCode::ShiftJis;  // this machine's text kept in Shift-JIS
  std::string sjis, euc;
  for (int i = 0; i < 400; ++i) {
    sjis += "\x82\xA0\x82\xA2\r\n";  // "あい"
    euc += "\xA4\xA2\xA4\xA4\r\n";
  }
  rig.addFile("kana.txt", sjis);
  rig.partner.behaveAsYmodemReceiver('C');
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  const auto& got = rig.partner.files;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, euc);
  EXPECT_FALSE(rig.fs.exists(rig.dir.file("personal/KESTRL_TEMPS.TMP")));
}

TEST(SenderYmodem, ReceiverCancelFailsTheBatch) {
  SenderRig rig;
  rig.addFile("f", randomBytes(5000, 5));
  rig.partner.behaveAsYmodemReceiver('C');
  int blocks0 = 0;
  rig.partner.onBlock0 = [&](const std::string&) {
    ++blocks0;
    rig.partner.write("\x18\x18");  // instead of ACK
    return false;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Failed);
  EXPECT_EQ(rig.partner.error(), "");
  EXPECT_EQ(blocks0, 1);
  EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::PartnerCancelled);
}

// A YMODEM-g receiver acknowledges nothing while it takes the data: its CAN CAN in the
// middle ends the stream there instead of at the file's end.
TEST(SenderYmodem, AStreamingReceiverThatCancelsIsHeardBetweenBlocks) {
  SenderRig rig;
  rig.addFile("big.bin", randomBytes(64 * 1024, 12));
  rig.partner.behaveAsYmodemReceiver('G');
  rig.partner.pumpOnWrite = true;  // it reads as the blocks arrive
  rig.partner.onDataBlock = [&](int number) {
    if (number < 3) return ScriptedPartner::BlockFate::Take;
    rig.partner.write("\x18\x18");
    return ScriptedPartner::BlockFate::Stop;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Failed);
  EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::PartnerCancelled);
  // The blocks already under way when the cancel came, not the rest of the file.
  EXPECT_LT(rig.partner.transcript.size(), 32u * 1024) << "of a 64 KiB file";
}

// lrzsz's rx and rb discard their input right after each ACK they write. A block that
// follows the ACK at once can reach them before that and be lost; they ask for it again
// only after seconds of waiting. The sender answers at once as long as nothing is lost,
// and once a block that followed its ACK at once was lost, it gives the receiver a
// moment after each ACK for the rest of the session.
TEST(SenderYmodem, ABlockLostRightAfterAnAckMakesTheSenderPauseAfterEachAck) {
  SenderRig rig;
  const std::string contents = randomBytes(8 * 1024, 13);
  rig.addFile("f.bin", contents);
  rig.partner.behaveAsYmodemReceiver('C');
  std::vector<uint64_t> arrived;  // when each good data block came, in the sender's time
  bool lost = false;
  rig.partner.onDataBlock = [&](int number) {
    arrived.push_back(rig.clock.nowMs());
    if (number == 4 && !lost) {
      lost = true;
      rig.partner.write("\x15");  // what rx says when its wait for the block runs out
      return ScriptedPartner::BlockFate::Lose;
    }
    return ScriptedPartner::BlockFate::Take;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Success) << rig.result().failure.detail;
  ASSERT_EQ(rig.partner.files.size(), 1u);
  EXPECT_EQ(rig.partner.files[0].data, contents);
  // Blocks 1 to 4 (the first one lost), the repeat of 4, then 5 to 8.
  ASSERT_EQ(arrived.size(), 9u);
  for (size_t i = 1; i < 4; ++i) EXPECT_LT(arrived[i] - arrived[i - 1], 2u) << "block " << i + 1;
  for (size_t i = 5; i < arrived.size(); ++i)
    EXPECT_GE(arrived[i] - arrived[i - 1], 2u) << "block " << i;
}

// On a loaded machine the receiver's discard after its ACK comes later: each further
// block lost after an ACK doubles the pause (2, 4, 8 ms), until no block is lost.
TEST(SenderYmodem, ThePauseAfterEachAckGrowsUntilNoBlockIsLost) {
  struct Case {
    uint64_t discardMs;  // blocks that come sooner after the ACK are thrown away
    int losses;
  } cases[] = {{1, 1}, {3, 2}, {7, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.discardMs);
    SenderRig rig;
    const std::string contents = randomBytes(16 * 1024, 17);
    rig.addFile("f.bin", contents);
    rig.partner.behaveAsYmodemReceiver('C');
    uint64_t ackAt = 0;
    bool acked = false;
    int losses = 0;
    std::vector<uint64_t> afterAck;  // how long after its ACK each taken block came
    rig.partner.onDataBlock = [&](int) {
      const uint64_t now = rig.clock.nowMs();
      if (acked && now - ackAt < c.discardMs) {
        ++losses;
        acked = false;
        rig.partner.write("\x15");
        return ScriptedPartner::BlockFate::Lose;
      }
      if (acked) afterAck.push_back(now - ackAt);
      acked = true;
      ackAt = now;
      return ScriptedPartner::BlockFate::Take;
    };
    EXPECT_EQ(rig.run(), TransferOutcome::Success) << rig.result().failure.detail;
    ASSERT_EQ(rig.partner.files.size(), 1u);
    EXPECT_EQ(rig.partner.files[0].data, contents);
    EXPECT_EQ(losses, c.losses);
    ASSERT_GE(afterAck.size(), 4u);
    EXPECT_GE(afterAck.back(), c.discardMs);
    EXPECT_LE(afterAck.back(), 2 * c.discardMs) << "no longer than it has to be";
  }
}

// A receiver's request for the next file follows the ACK of the last EOT at once, and
// lrzsz's rb discards its input right after it: however the session's first request
// was answered, block 0 of the next file waits the pause out.
TEST(SenderYmodem, TheNextFilesBlockZeroWaitsOutTheDiscardAfterItsRequest) {
  SenderRig rig;
  rig.addFile("a.bin", randomBytes(2000, 14));
  rig.addFile("b.bin", randomBytes(2000, 15));
  rig.partner.behaveAsYmodemReceiver('C');  // its first request is there before the sender
  std::vector<uint64_t> blockZeros, ends;
  rig.partner.onBlock0 = [&](const std::string&) {
    blockZeros.push_back(rig.clock.nowMs());
    return true;
  };
  rig.partner.onEndOfFile = [&] { ends.push_back(rig.clock.nowMs()); };
  EXPECT_EQ(rig.run(), TransferOutcome::Success) << rig.result().failure.detail;
  ASSERT_EQ(rig.partner.files.size(), 2u);
  ASSERT_GE(blockZeros.size(), 2u);
  ASSERT_GE(ends.size(), 2u);
  EXPECT_LT(blockZeros[0], 2u) << "the first request was waiting: no pause";
  EXPECT_GE(blockZeros[1] - ends[1], 10u) << "the next file's request came just now";
}

}  // namespace
}  // namespace kestrel
