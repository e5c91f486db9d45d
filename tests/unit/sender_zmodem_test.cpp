// The sender against a scripted ZMODEM receiver over an in-memory cable.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sender_rig.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace zm;
using test::SenderRig;
using test::Subpacket;

using test::randomBytes;

TEST(SenderZmodem, BatchArrivesIntactWithItsInformationAndTheSessionEnds) {
  SenderRig rig;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"first.bin", randomBytes(5000, 1)},
      {"empty", ""},
      {"odd.bin", randomBytes(1025, 2)},
  };
  for (const auto& [name, contents] : files) rig.addFile(name, contents);
  rig.start();

  ASSERT_TRUE(rig.partner.greet());
  for (const auto& [name, contents] : files) {
    SCOPED_TRACE(name);
    std::string info, data;
    ASSERT_TRUE(rig.partner.receiveFile(info, data)) << rig.partner.error();
    EXPECT_EQ(data, contents);
    EXPECT_EQ(rig.partner.zfileFlags[1], ZMCLOB);
    auto [announced, fields] = test::splitInfo(info);
    EXPECT_EQ(announced, name);
    // Exactly "length mtime mode", nothing after the second NUL.
    EXPECT_EQ(info.size(), announced.size() + 1 + fields.size() + 1);
    unsigned long length = 0, mtime = 0;
    unsigned mode = 0;
    ASSERT_EQ(std::sscanf(fields.c_str(), "%lu %lo %o", &length, &mtime, &mode), 3) << fields;
    EXPECT_EQ(length, contents.size());
    EXPECT_EQ(mode, 0666u);
    FileTime written = 0;
    ASSERT_TRUE(rig.fs.getLastWriteTime("\\" + name, written));
    EXPECT_EQ(int64_t(mtime), unixFromFileTime(written));
  }
  EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
  EXPECT_EQ(rig.join(), TransferOutcome::Success);
  EXPECT_TRUE(rig.frontEnd.boxes().empty());
  auto status = rig.display.plainStatus();
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "Send files : start ");
  EXPECT_EQ(status.back(), "Send files : end ");
  EXPECT_TRUE(rig.display.showed("wait ZRINIT"));
  EXPECT_EQ(rig.display.fileNames.back(), "odd.bin");
  EXPECT_EQ(rig.display.sizes.back(), 1025u);
  EXPECT_EQ(rig.display.lastProgress, 1025);
}

TEST(SenderZmodem, SubpacketLengthsAndFrameEnds) {
  constexpr int kOff = -1;
  struct Case {
    const char* what;
    int window;  // sendWindowLength, or kOff
    uint16_t bufferLength;
    uint32_t baud;
    size_t fileSize;
    std::vector<Subpacket> expected;
  } cases[] = {
      {"no window, no buffer limit, 9600 baud", kOff, 0, 9600, 3000,
       {{1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcG}, {952, FrameEnd::CrcE}}},
      {"receiver buffer 2048 at 115200", kOff, 2048, 115200, 4196,
       {{1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcW}, {1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcW}, {100, FrameEnd::CrcE}}},
      {"window 100: 256 bytes, 64-byte subpackets", 100, 0, 115200, 200,
       {{64, FrameEnd::CrcQ}, {64, FrameEnd::CrcQ}, {64, FrameEnd::CrcQ}, {8, FrameEnd::CrcE}}},
      {"window 4095: 1008-byte subpackets", 4095, 0, 115200, 2100,
       {{1008, FrameEnd::CrcQ}, {1008, FrameEnd::CrcQ}, {84, FrameEnd::CrcE}}},
      {"window 20000: ZCRCQ every 4992 bytes or more", 20000, 0, 115200, 6000,
       {{1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcQ}, {880, FrameEnd::CrcE}}},
      {"whole blocks end with an empty ZCRCE", kOff, 0, 115200, 2048,
       {{1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcG}, {0, FrameEnd::CrcE}}},
      {"empty file", kOff, 0, 115200, 0, {{0, FrameEnd::CrcE}}},
      {"1200 baud: 256-byte subpackets", kOff, 0, 1200, 600, {{256, FrameEnd::CrcG}, {256, FrameEnd::CrcG}, {88, FrameEnd::CrcE}}},
      {"2400 baud: 512-byte subpackets", kOff, 0, 2400, 600, {{512, FrameEnd::CrcG}, {88, FrameEnd::CrcE}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    rig.setBaud(c.baud);
    rig.sender.options().zmodem.sendWindowOff = c.window == kOff ? 1 : 0;
    if (c.window != kOff) rig.sender.options().zmodem.sendWindowLength = c.window;
    const std::string contents = randomBytes(c.fileSize, 3);
    rig.addFile("f", contents);
    rig.start();
    ASSERT_TRUE(rig.partner.greet(c.bufferLength));
    std::string info, data;
    std::vector<Subpacket> log;
    ASSERT_TRUE(rig.partner.receiveFile(info, data, &log)) << rig.partner.error();
    EXPECT_EQ(data, contents);
    EXPECT_EQ(log, c.expected);
    EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
    EXPECT_EQ(rig.join(), TransferOutcome::Success);
  }
}

TEST(SenderZmodem, WindowStopsTheSenderUntilTheReceiverAcknowledges) {
  SenderRig rig;
  rig.sender.options().zmodem.sendWindowOff = 0;
  rig.sender.options().zmodem.sendWindowLength = 100;  // 256-byte window
  const std::string contents = randomBytes(1000, 4);
  rig.addFile("w", contents);
  rig.start();
  ASSERT_TRUE(rig.partner.greet());
  std::string info;
  ASSERT_TRUE(rig.partner.takeZfile(info)) << rig.partner.error();
  rig.partner.sendHex(ZRPOS, 0);

  // Four 64-byte subpackets fill the window; the ZCRCQ requests go unanswered.
  ASSERT_EQ(rig.partner.header(), ZDATA);
  std::string data;
  for (int i = 0; i < 4; ++i) {
    std::string chunk;
    ASSERT_EQ(rig.partner.subpacket(chunk), FrameEnd::CrcQ);
    data += chunk;
  }
  // Once the sender waits, nothing more is on its way.
  ASSERT_TRUE(rig.senderClock.waitUntilWaiting(10000));
  EXPECT_EQ(rig.partnerEngine.line().ReadByte(std::chrono::milliseconds(300)), ResultTimeout);

  // An acknowledgement opens the window again; the frame goes on.
  rig.partner.sendHex(ZACK, 256);
  ASSERT_TRUE(rig.partner.readFrame(data)) << rig.partner.error();
  ASSERT_TRUE(rig.partner.receiveData(data)) << rig.partner.error();
  EXPECT_EQ(data, contents);
  EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
  EXPECT_EQ(rig.join(), TransferOutcome::Success);
}

TEST(SenderZmodem, ZrposResendsFromTheRequestedPosition) {
  struct Case {
    const char* what;
    uint16_t bufferLength;
    size_t askAfter;    // bytes received when the ZRPOS is sent
    uint32_t position;  // where it asks to resume
  } cases[] = {
      {"the block just sent (from the buffer)", 1024, 4096, 3072},
      {"further back (seek)", 1024, 4096, 1024},
      {"in the middle of a streamed frame", 0, 1024, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    const std::string contents = randomBytes(64 * 1024 + 17, 5);
    rig.addFile("r", contents);
    rig.start();
    ASSERT_TRUE(rig.partner.greet(c.bufferLength));
    bool asked = false;
    rig.partner.afterSubpacket = [&](test::Partner& p, std::string& data, FrameEnd) {
      if (asked || data.size() < c.askAfter) return false;
      asked = true;
      data.resize(c.position);
      p.sendHex(ZRPOS, c.position);
      return true;
    };
    std::string info, data;
    ASSERT_TRUE(rig.partner.receiveFile(info, data)) << rig.partner.error();
    EXPECT_TRUE(asked);
    EXPECT_EQ(data, contents);
    EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
    EXPECT_EQ(rig.join(), TransferOutcome::Success);
  }
}

TEST(SenderZmodem, RepeatedZrposToOnePlaceHalvesTheSubpacketsDownTo256) {
  SenderRig rig;
  const std::string contents = randomBytes(4096, 6);
  rig.addFile("h", contents);
  rig.start();
  ASSERT_TRUE(rig.partner.greet(1024));  // every subpacket waits for its answer
  std::vector<int> lengths;
  rig.partner.afterSubpacket = [&](test::Partner& p, std::string& data, FrameEnd) {
    lengths.push_back(static_cast<int>(data.size()));
    if (lengths.size() > 8) return false;
    data.clear();
    p.sendHex(ZRPOS, 0);
    return true;
  };
  std::string info, data;
  ASSERT_TRUE(rig.partner.receiveFile(info, data)) << rig.partner.error();
  EXPECT_EQ(data, contents);
  // The ZRPOS after the sixth subpacket is the fifth to repeat position 0.
  ASSERT_GE(lengths.size(), 9u);
  EXPECT_EQ(std::vector<int>(lengths.begin(), lengths.begin() + 9),
            (std::vector<int>{1024, 1024, 1024, 1024, 1024, 1024, 512, 256, 256}));
  EXPECT_TRUE(rig.display.showed("ZRPOS"));
  EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
  EXPECT_EQ(rig.join(), TransferOutcome::Success);
}

TEST(SenderZmodem, SkippedFileIsLeftOutAndTheBatchGoesOn) {
  SenderRig rig;
  rig.addFile("skipped", randomBytes(3000, 7));
  const std::string kept = randomBytes(2000, 8);
  rig.addFile("kept", kept);
  rig.start();
  ASSERT_TRUE(rig.partner.greet());
  std::string info;
  ASSERT_TRUE(rig.partner.takeZfile(info)) << rig.partner.error();
  EXPECT_EQ(test::splitInfo(info).first, "skipped");
  rig.partner.sendHex(ZSKIP);
  std::string data;
  ASSERT_TRUE(rig.partner.receiveFile(info, data)) << rig.partner.error();
  EXPECT_EQ(test::splitInfo(info).first, "kept");
  EXPECT_EQ(data, kept);
  EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
  EXPECT_EQ(rig.join(), TransferOutcome::Success);
}

TEST(SenderZmodem, FileTypeSetsConversionRequestAndTextLineEnds) {
  struct Case {
    int type;
    std::string contents;
    uint8_t zf0;
    std::string typeText;
    std::string expected;
  } cases[] = {
      {1, "a\rb\rc\r", ZCNL, "Text", "a\nb\nc\n"},
      {1, "a\r\nb\r\nc", ZCNL, "Text", "a\r\nb\r\nc"},
      {1, "a\nb\rc", ZCNL, "Text", "a\nb\rc"},  // the first line end decides
      // A CR-only file whose CR sits on a subpacket boundary.
      {1, std::string(1023, 'x') + "\r" + "y\rz", ZCNL, "Text", std::string(1023, 'x') + "\ny\nz"},
      {2, "a\rb\r", ZCBIN, "Binary", "a\rb\r"},
      {0, "a\rb\r", 0, "Default", "a\rb\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typeText + ": " + c.contents.substr(0, 12));
    SenderRig rig;
    rig.frontEnd.fileType = static_cast<FileType>(c.type);
    rig.addFile("t.txt", c.contents);
    rig.start();
    ASSERT_TRUE(rig.partner.greet());
    std::string info, data;
    ASSERT_TRUE(rig.partner.receiveFile(info, data)) << rig.partner.error();
    EXPECT_EQ(rig.partner.zfileFlags[0], c.zf0);
    EXPECT_EQ(data, c.expected);
    EXPECT_EQ(rig.display.typeTexts.back(), c.typeText);
    EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
    EXPECT_EQ(rig.join(), TransferOutcome::Success);
  }
}

TEST(SenderZmodem, ConvertedTextAndEucNamesAreAnnouncedWithTheConvertedLength) {
  SenderRig rig;
  rig.frontEnd.fileType = FileType::Text;
  rig.sender.options().convertContents = 1;
  rig.sender.options().partnerNames = NameCode::EucJp;
  // "あい" and a half-width katakana (three bytes in UTF-8, two in EUC-JP).
  const std::string utf8Name = "あい.txt";
  const std::string utf8 = "あい\r\n\uFF71\r\n";
  const std::string euc = "\xA4\xA2\xA4\xA4\r\n\x8E\xB1\r\n";
  rig.addFile(utf8Name, utf8);
  rig.start();
  ASSERT_TRUE(rig.partner.greet());
  std::string info, data;
  ASSERT_TRUE(rig.partner.receiveFile(info, data)) << rig.partner.error();
  auto [name, fields] = test::splitInfo(info);
  EXPECT_EQ(name, "\xA4\xA2\xA4\xA4.txt");
  EXPECT_EQ(fields.substr(0, fields.find(' ')), std::to_string(euc.size()));
  EXPECT_EQ(data, euc);
  EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
  EXPECT_EQ(rig.join(), TransferOutcome::Success);
  EXPECT_FALSE(rig.fs.exists("\\personal\\KESTRL_TEMPS.TMP"));
  EXPECT_EQ(test::readFile(rig.dir.file(utf8Name)), utf8);  // the original is untouched
}

TEST(SenderZmodem, EscapeAllControlAsksTheReceiverWithZsinitUnlessItEscapesAlready) {
  struct Case {
    uint8_t receiverFlags;
    bool expectZsinit;
  } cases[] = {
      {CANFDX | CANOVIO | CANFC32, true},
      {CANFDX | CANOVIO | CANFC32 | ESCCTL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.receiverFlags));
    SenderRig rig;
    rig.sender.options().zmodem.escapeAllControl = 1;
    std::string contents;
    for (int i = 0; i < 512; ++i) contents += static_cast<char>(i);
    rig.addFile("ctl", contents);
    rig.start();
    ASSERT_TRUE(rig.partner.greet(0, c.receiverFlags));
    if (c.expectZsinit) {
      ASSERT_EQ(rig.partner.header(), ZSINIT);
      EXPECT_TRUE(rig.partner.flag(ZF0) & TESCCTL);
      std::string attention;
      EXPECT_EQ(rig.partner.subpacket(attention), FrameEnd::CrcW);
      rig.partner.sendHex(ZACK);
    }
    std::string info, data;
    ASSERT_TRUE(rig.partner.receiveFile(info, data)) << rig.partner.error();
    EXPECT_EQ(data, contents);
    EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
    EXPECT_EQ(rig.join(), TransferOutcome::Success);
  }
}

TEST(SenderZmodem, FilesThatCannotBeReadAreLeftOutAndTheBatchGoesOn) {
  SenderRig rig;
  const std::string first = randomBytes(1500, 9);
  const std::string last = "sent after the others";
  rig.addFile("first", first);
  rig.addEntry("missing.bin");
  std::filesystem::create_directory(rig.dir.file("folder"));
  rig.addEntry("folder");
  rig.addFile("last", last);
  rig.start();
  ASSERT_TRUE(rig.partner.greet());
  std::string info, data;
  ASSERT_TRUE(rig.partner.receiveFile(info, data)) << rig.partner.error();
  EXPECT_EQ(data, first);
  // The next ZFILE is the last file: nothing of the two in between went out.
  ASSERT_TRUE(rig.partner.receiveFile(info, data)) << rig.partner.error();
  EXPECT_EQ(test::splitInfo(info).first, "last");
  EXPECT_EQ(data, last);
  EXPECT_TRUE(rig.partner.finish()) << rig.partner.error();
  EXPECT_EQ(rig.join(), TransferOutcome::Success);
  EXPECT_TRUE(rig.frontEnd.boxes().empty());

  const Sender& sender = rig.sender.sender();
  ASSERT_EQ(sender.sentFiles().size(), 2u);
  EXPECT_EQ(sender.sentFiles()[0].name, "first");
  EXPECT_EQ(sender.sentFiles()[0].bytes, 1500u);
  EXPECT_EQ(sender.sentFiles()[1].name, "last");
  ASSERT_EQ(sender.notSentFiles().size(), 2u);
  EXPECT_EQ(sender.notSentFiles()[0].path, "\\missing.bin");
  EXPECT_EQ(sender.notSentFiles()[0].what, "cannot be read");
  EXPECT_EQ(sender.notSentFiles()[1].path, "\\folder");
  EXPECT_EQ(sender.notSentFiles()[1].what, "is a folder");
  EXPECT_TRUE(rig.display.showed("'missing.bin' cannot be read: not sent"));
  EXPECT_TRUE(rig.display.showed("'folder' is a folder: not sent"));
  EXPECT_EQ(rig.display.plainStatus().back(), "Send files : end ");
}

TEST(SenderZmodem, ABatchOfNothingReadableFailsWithoutAnnouncingAFile) {
  for (const char* what : {"folder", "missing"}) {
    SCOPED_TRACE(what);
    SenderRig rig;
    if (std::string(what) == "folder") std::filesystem::create_directory(rig.dir.file("folder"));
    rig.addEntry(what);
    rig.start();
    EXPECT_EQ(rig.join(), TransferOutcome::Failed);
    std::string line = rig.drainPartner();
    EXPECT_NE(line.find(test::kCancelSequence), std::string::npos);
    EXPECT_EQ(line.find("\x18" "C"), std::string::npos);  // no binary header went out
    EXPECT_EQ(rig.sender.sender().failedPath(), std::string("\\") + what);
    EXPECT_EQ(rig.sender.sender().failedWhat(), std::string(what) == "folder" ? "is a folder" : "cannot be read");
  }
}

// A file must go as it was announced: one that shrinks under the sender, grows, or is
// rewritten meanwhile fails (with the cancel sequence) instead of reaching the receiver
// as a complete file.
TEST(SenderZmodem, AFileThatChangesWhileItIsSentFails) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    const char* expected;
  } cases[] = {
      // Past what the file layer has read ahead (64 KB), the short end shows at once.
      {"shrinks", [](const std::string& p) { std::filesystem::resize_file(p, 100000); },
       "ended at byte 100000 of the 200000 announced"},
      {"grows", [](const std::string& p) { test::writeFile(p, test::readFile(p) + "more"); }, "changed while it was being sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    rig.addFile("moving.bin", randomBytes(200000, 11));
    rig.start();
    ASSERT_TRUE(rig.partner.greet(2048));  // a ZCRCW every 2048 bytes: the sender waits there
    bool changed = false;
    rig.partner.afterSubpacket = [&](test::Partner&, std::string&, FrameEnd end) {
      if (end == FrameEnd::CrcW && !changed) {
        changed = true;
        c.change(rig.dir.file("moving.bin"));
      }
      return false;
    };
    std::string info, data;
    EXPECT_FALSE(rig.partner.receiveFile(info, data));
    EXPECT_EQ(rig.join(), TransferOutcome::Failed);
    EXPECT_TRUE(changed);
    EXPECT_NE(rig.sender.sender().failedWhat().find(c.expected), std::string::npos) << rig.sender.sender().failedWhat();
    EXPECT_EQ(rig.sender.sender().failedPath(), "\\moving.bin");
    EXPECT_TRUE(rig.sender.sender().sentFiles().empty());
    EXPECT_EQ(rig.frontEnd.boxes(), std::vector<std::string>{"  |Error"});
  }
}

TEST(SenderZmodem, CancelDuringTheDataSendsTheCancelSequenceQuietly) {
  SenderRig rig;
  rig.addFile("big", randomBytes(256 * 1024, 10));
  rig.start();
  ASSERT_TRUE(rig.partner.greet(1024));
  int subpackets = 0;
  rig.partner.afterSubpacket = [&](test::Partner& p, std::string& data, FrameEnd) {
    if (++subpackets < 10) return false;
    // Cancel while the sender waits for this acknowledgement; it notices before the
    // next subpacket.
    rig.sender.session().sendCancel = true;
    p.sendHex(ZACK, static_cast<uint32_t>(data.size()));
    return true;
  };
  std::string info, data;
  EXPECT_FALSE(rig.partner.receiveFile(info, data));
  // The partner saw the cancel (as a header or inside the frame the sender had begun).
  const std::string& error = rig.partner.error();
  EXPECT_TRUE(error.find("ZCAN") != std::string::npos || error.find("Cancelled") != std::string::npos) << error;
  EXPECT_LE(data.size(), 10u * 1024);
  EXPECT_EQ(rig.join(), TransferOutcome::Cancelled);
  // The rest of the cancel sequence is the last thing on the line.
  std::string rest = rig.drainPartner();
  ASSERT_GE(rest.size(), 10u);
  EXPECT_EQ(rest.substr(rest.size() - 10), std::string(10, '\x08'));
  EXPECT_TRUE(rig.frontEnd.boxes().empty());
  EXPECT_FALSE(rig.display.showed("Send files : end "));
}

}  // namespace
}  // namespace kestrel
