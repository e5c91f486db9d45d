// XMODEM both ways and the YMODEM receiver against the scripted partner, in virtual
// time: the sender's blocks and check as the receiver asks, the receiver's padding and
// length rules, and a damaged or repeated block on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "receiver_harness.h"
#include "sender_rig.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using test::randomBytes;
using test::ReceiverRig;
using test::SenderRig;

constexpr char kNak = 0x15;

TEST(XmodemSend, OneFileInTheBlocksAndCheckTheReceiverAsksForPaddedWithCtrlZ) {
  struct Case {
    const char* what;
    char request;
    size_t size;
    std::vector<int> lengths;
  } cases[] = {
      // CRC: 1 KiB blocks until no more than 896 bytes are left, then 128.
      {"CRC-16 (C)", 'C', 2900, {1024, 1024, 128, 128, 128, 128, 128, 128, 128}},
      // The sum: the 128-byte blocks every XMODEM receiver takes.
      {"checksum (NAK)", kNak, 300, {128, 128, 128}},
      {"a whole number of blocks", kNak, 256, {128, 128}},
      {"an empty file", 'C', 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    rig.sender.options().protocol = TransferProtocol::Xmodem;
    const std::string contents = randomBytes(c.size, 31);
    rig.addFile("fw.bin", contents);
    rig.partner.behaveAsXmodemReceiver(c.request);
    EXPECT_EQ(rig.run(), TransferOutcome::Success) << rig.result().failure.detail;
    EXPECT_EQ(rig.partner.error(), "");
    ASSERT_EQ(rig.partner.files.size(), 1u);
    const test::TakenFile& got = rig.partner.files[0];
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.blockLengths, c.lengths);
    size_t padded = 0;
    for (int length : c.lengths) padded += size_t(length);
    EXPECT_EQ(got.data, contents + std::string(padded - contents.size(), '\x1A'));
    // No ZMODEM start, and nothing after the EOT.
    EXPECT_EQ(rig.partner.transcript.find("\x18"
                                          "B00"),
              std::string::npos);
    EXPECT_EQ(rig.result().note, "");
  }
}

TEST(XmodemSend, AReceiverThatLeavesWithoutAnsweringTheEndHasTheFileAllTheSame) {
  SenderRig rig;
  rig.sender.options().protocol = TransferProtocol::Xmodem;
  rig.addFile("fw.bin", randomBytes(1000, 40));
  rig.partner.behaveAsXmodemReceiver('C');
  rig.partner.silentAtEot = true;
  const uint64_t start = rig.clock.nowMs();
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_TRUE(rig.partner.files[0].complete);
  EXPECT_EQ(rig.result().note,
            "the receiver took every block but did not answer the end of the file");
  EXPECT_LT(rig.clock.nowMs() - start, 15000u);  // a few short waits, not minutes
}

// lrzsz's rx and rb discard their input right after each request, ACK and NAK they
// write. The first block answers a request that was waiting before the sender listened
// at once (also behind the words a bootloader prints before it asks), and one heard
// while it waited after a pause; the first EOT follows the last ACK at once, as the
// blocks do, and the EOT sent again after the receiver's NAK (rb's way of making sure
// of it) after a pause. Times in the sender's (virtual) clock.
TEST(XmodemSend, TheFirstBlockAndTheEndWaitOnlyWhereTheReceiverMayBeDiscarding) {
  struct Case {
    const char* what;
    bool requestWaiting;
    std::string before;  // what the receiver said before its request
  } cases[] = {
      {"the request waits for the sender", true, ""},
      {"the request waits behind the console's words", true,
       "## Ready for binary (xmodem) download to 0x40200000 at 115200 bps...\r\n"},
      {"the request comes while the sender waits", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool requestWaiting = c.requestWaiting;
    SenderRig rig;
    rig.sender.options().protocol = TransferProtocol::Xmodem;
    const std::string contents = randomBytes(3000, 43);
    rig.addFile("fw.bin", contents);
    rig.partner.behaveAsXmodemReceiver('C', c.before);
    uint64_t requested = rig.clock.nowMs();
    bool asked = false;
    if (!requestWaiting) {
      rig.sender.line().Purge();  // the request goes again once the sender listens
      rig.partner.whileWaiting = [&] {
        if (asked) return;
        asked = true;
        requested = rig.clock.nowMs();
        rig.partner.write("C");
      };
    }
    std::vector<uint64_t> blocks, ends;
    rig.partner.onDataBlock = [&](int) {
      blocks.push_back(rig.clock.nowMs());
      return test::ScriptedPartner::BlockFate::Take;
    };
    rig.partner.onEndOfFile = [&] { ends.push_back(rig.clock.nowMs()); };
    EXPECT_EQ(rig.run(), TransferOutcome::Success) << rig.result().failure.detail;
    EXPECT_EQ(rig.partner.files.at(0).data.substr(0, contents.size()), contents);
    ASSERT_FALSE(blocks.empty());
    if (requestWaiting) EXPECT_LT(blocks[0] - requested, 2u);
    else EXPECT_GE(blocks[0] - requested, 10u);
    ASSERT_EQ(ends.size(), 2u);  // NAKed once, then acknowledged
    EXPECT_LT(ends[0] - blocks.back(), 2u);
    EXPECT_GE(ends[1] - ends[0], 2u);
  }
}

TEST(XmodemSend, FilesAfterTheFirstAreLeftOutWithTheReason) {
  SenderRig rig;
  rig.sender.options().protocol = TransferProtocol::Xmodem;
  rig.addFile("one.bin", randomBytes(500, 32));
  rig.addFile("two.bin", randomBytes(500, 33));
  rig.partner.behaveAsXmodemReceiver('C');
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  ASSERT_EQ(rig.result().files.size(), 2u);
  EXPECT_EQ(rig.result().files[0].outcome, FileOutcome::Sent);
  EXPECT_EQ(rig.result().files[1].outcome, FileOutcome::Skipped);
  EXPECT_NE(rig.result().files[1].reason.find("XMODEM carries one file"), std::string::npos);
}

// The receiver under test, asked for XMODEM into in/<name>.
void receiveXmodem(ReceiverRig& rig, const std::string& name) {
  rig.receiver.options().protocol = TransferProtocol::Xmodem;
  rig.receiverSide.outputName = name;
  rig.run();
}

TEST(XmodemReceive, StoresTheFileWithOnlyTheLastBlocksPaddingRemoved) {
  struct Case {
    const char* what;
    std::string data;
    int blockLength;
    std::string stored;  // what the file holds
  } cases[] = {
      {"128-byte blocks", randomBytes(1000, 34) + "end", 128, ""},
      {"1 KiB blocks", randomBytes(3000, 35) + "end", 1024, ""},
      // Ctrl-Z inside the data and at the end of a block before the last stays.
      {"Ctrl-Z in the data", std::string(128, '\x1A') + "x\x1A\x1Ay", 128, ""},
      // Only the end of the last block is taken for padding: a file that ends in
      // Ctrl-Z itself loses them, as XMODEM cannot tell them apart.
      {"a file ending in Ctrl-Z", "abc\x1A\x1A", 128, "abc"},
      {"an exact number of blocks", std::string(256, 'q'), 128, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig;
    rig.partner.behaveAsXmodemSender(c.data, c.blockLength);
    receiveXmodem(rig, "image.bin");
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success) << rig.result().failure.detail;
    EXPECT_TRUE(rig.partner.sentAll);
    EXPECT_EQ(rig.received("image.bin"), c.stored.empty() ? c.data : c.stored);
    ASSERT_EQ(rig.result().files.size(), 1u);
    EXPECT_EQ(rig.result().files[0].outcome, FileOutcome::Stored);
    EXPECT_TRUE(rig.temporaryFiles().empty());
  }
}

TEST(XmodemReceive, ADamagedBlockIsAskedForAgainAndARepeatedOneIsTakenOnce) {
  ReceiverRig rig;
  const std::string data = randomBytes(5000, 36) + "end";
  rig.partner.behaveAsXmodemSender(data, 1024);
  rig.partner.damaging.damageNextWrites = 2;  // the first two blocks arrive damaged
  rig.partner.sendTwice = 3;                  // block 3 comes twice (our ACK was lost)
  receiveXmodem(rig, "d.bin");
  EXPECT_EQ(rig.outcome(), TransferOutcome::Success) << rig.result().failure.detail;
  EXPECT_EQ(rig.received("d.bin"), data);
  EXPECT_GE(rig.partner.naksTaken, 1);
}

TEST(XmodemReceive, NoSenderAndASenderThatCancelsEndWithoutAFile) {
  {
    SCOPED_TRACE("nobody sends");
    ReceiverRig rig;
    rig.receiverSide.senderWaitSeconds = 10;
    receiveXmodem(rig, "none.bin");
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success);
    EXPECT_TRUE(rig.result().noSender);
    EXPECT_FALSE(rig.present("none.bin"));
    EXPECT_TRUE(rig.temporaryFiles().empty());
    // It asked with "C" first, then in turn with NAK.
    EXPECT_EQ(rig.partner.transcript.substr(0, 4), std::string("CCC") + kNak);
  }
  {
    SCOPED_TRACE("the sender cancels");
    ReceiverRig rig;
    rig.partner.behaveAsXmodemSender(randomBytes(3000, 37), 1024);
    bool cancelled = false;
    rig.partner.whileWaiting = [&] {
      if (cancelled || rig.partner.blocksSent != 2) return;
      cancelled = true;
      rig.partner.write("\x18\x18\x18");
    };
    receiveXmodem(rig, "c.bin");
    EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
    EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::PartnerCancelled);
    EXPECT_FALSE(rig.present("c.bin"));
  }
}

TEST(YmodemReceive, ABatchArrivesWithNamesAndTimesCutAtTheAnnouncedLengths) {
  const std::string longName = std::string(150, 'L') + ".bin";
  std::vector<test::OfferedFile> files = {
      {"a.bin", randomBytes(3000, 38), "auto"},
      {"empty", "", "auto"},
      // Ends in Ctrl-Z of its own: the length, not the padding, says where it ends.
      {"tail.txt", "tail\x1A\x1A", "auto"},
      {longName, randomBytes(130, 39), "auto"},
  };
  files[0].mtime = 1600000000;
  for (int blockLength : {128, 1024}) {
    SCOPED_TRACE(blockLength);
    ReceiverRig rig;
    rig.partner.behaveAsYmodemSender(files, blockLength);
    rig.receiver.options().protocol = TransferProtocol::Ymodem;
    rig.run();
    EXPECT_EQ(rig.outcome(), TransferOutcome::Success) << rig.result().failure.detail;
    EXPECT_TRUE(rig.partner.sentAll);
    ASSERT_EQ(rig.result().files.size(), files.size());
    for (const auto& f : files) {
      SCOPED_TRACE(f.name);
      EXPECT_TRUE(rig.received(f.name) == f.data);
    }
    struct stat st {};
    ASSERT_EQ(::stat(rig.dir.file("in/a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
  }
}

TEST(XmodemReceive, AnXmodemSenderHeardInAutoModeIsNamed) {
  ReceiverRig rig;
  // A sender that starts its first block without being asked for it.
  std::string block = "\x01\x01\xFE" + std::string(128, 'a');
  uint8_t sum = 0;
  for (int i = 0; i < 128; ++i) sum = uint8_t(sum + 'a');
  block += char(sum);
  bool sent = false;
  rig.partner.whileWaiting = [&] {
    if (sent) return;
    sent = true;
    rig.partner.write(block);
  };
  rig.run();
  EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
  EXPECT_EQ(rig.result().senderProtocol, TransferProtocol::Xmodem);
  EXPECT_FALSE(rig.result().noSender);
  EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::Protocol);
  // It was told to stop.
  EXPECT_NE(rig.partner.transcript.find(test::kCancelSequence), std::string::npos);
}

// lrzsz's sx takes the ZDLE of our first ZRINIT for a cancel and answers with its own:
// a cancel with no ZMODEM before it is told apart from a ZMODEM sender's cancel.
TEST(XmodemReceive, ACancelBeforeAnyZmodemIsAnXmodemSenderGivingUp) {
  for (bool zmodemFirst : {false, true}) {
    SCOPED_TRACE(zmodemFirst ? "ZRQINIT, then the cancel" : "the cancel alone");
    ReceiverRig rig;
    bool sent = false;
    rig.partner.whileWaiting = [&] {
      if (sent) return;
      sent = true;
      if (zmodemFirst) rig.partner.hex(zm::ZRQINIT);
      rig.partner.write(test::kCancelSequence);
    };
    rig.run();
    EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
    EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::PartnerCancelled);
    EXPECT_EQ(rig.result().cancelledAtStart, !zmodemFirst);
    EXPECT_FALSE(rig.result().noSender);
  }
}

// A sender of another protocol than the one received is named, told to stop, and leaves
// no file: a ZMODEM sender's ZRQINIT where XMODEM or YMODEM blocks were due, and a
// YMODEM batch's block 0 where XMODEM starts with block 1.
TEST(XmodemReceive, ASenderOfAnotherProtocolIsNamedAndStopped) {
  struct Case {
    const char* what;
    TransferProtocol received;
    TransferProtocol sent;
  } cases[] = {
      {"ZMODEM into XMODEM", TransferProtocol::Xmodem, TransferProtocol::Zmodem},
      {"ZMODEM into YMODEM", TransferProtocol::Ymodem, TransferProtocol::Zmodem},
      {"YMODEM into XMODEM", TransferProtocol::Xmodem, TransferProtocol::Ymodem},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiverRig rig;
    bool sent = false;  // lives as long as the rig's partner, which calls the hook below
    if (c.sent == TransferProtocol::Ymodem) {
      rig.partner.behaveAsYmodemSender({{"a.bin", randomBytes(3000, 39), "auto"}}, 1024);
    } else {
      rig.partner.whileWaiting = [&] {
        if (sent) return;
        sent = true;
        rig.partner.write("rz\r");
        rig.partner.hex(zm::ZRQINIT);
      };
    }
    rig.receiver.options().protocol = c.received;
    if (c.received == TransferProtocol::Xmodem) rig.receiverSide.outputName = "image.bin";
    rig.run();
    EXPECT_EQ(rig.outcome(), TransferOutcome::Failed);
    EXPECT_EQ(rig.result().senderProtocol, c.sent);
    EXPECT_EQ(rig.result().failure.kind, TransferFailure::Kind::Protocol);
    EXPECT_FALSE(rig.result().noSender);
    EXPECT_NE(rig.partner.transcript.find(test::kCancelSequence), std::string::npos);
    EXPECT_TRUE(rig.result().files.empty());
    EXPECT_FALSE(rig.present("image.bin"));
    EXPECT_FALSE(rig.present("a.bin"));
    EXPECT_TRUE(rig.temporaryFiles().empty());
  }
}

}  // namespace
}  // namespace kestrel
