// The sender against a scripted ZMODEM receiver over an in-memory cable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "frame_test_rig.h"
#include "sender_rig.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace zm;
using test::SenderRig;
using test::Subpacket;
using test::TakenFile;
using Reply = test::ScriptedPartner::Reply;

using test::randomBytes;

TEST(SenderZmodem, BatchArrivesIntactWithItsInformationAndTheSessionEnds) {
  SenderRig rig;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"first.bin", randomBytes(5000, 1)},
      {"empty", ""},
      {"odd.bin", randomBytes(1025, 2)},
  };
  // Each file announces its own permissions, as a regular file's mode.
  const unsigned permissions[] = {0644, 0400, 0751};
  for (size_t i = 0; i < files.size(); ++i) {
    rig.addFile(files[i].first, files[i].second);
    ::chmod(rig.dir.file(files[i].first).c_str(), permissions[i]);
  }
  rig.partner.behaveAsReceiver();
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");

  ASSERT_EQ(rig.partner.files.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, contents] = files[i];
    const TakenFile& got = rig.partner.files[i];
    SCOPED_TRACE(name);
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.data, contents);
    EXPECT_EQ(got.zf1, ZMCLOB);
    const std::string& info = got.info;
    auto [announced, fields] = test::splitInfo(info);
    EXPECT_EQ(announced, name);
    // Exactly "length mtime mode", nothing after the second NUL.
    EXPECT_EQ(info.size(), announced.size() + 1 + fields.size() + 1);
    unsigned long length = 0, mtime = 0;
    unsigned mode = 0;
    ASSERT_EQ(std::sscanf(fields.c_str(), "%lu %lo %o", &length, &mtime, &mode), 3) << fields;
    EXPECT_EQ(length, contents.size());
    EXPECT_EQ(mode, 0100000u | permissions[i]);
    std::error_code error;
    const FileTimePoint written = rig.fs.status(rig.dir.file(name), error).lastWrite;
    ASSERT_FALSE(error);
    EXPECT_EQ(time_t(mtime), std::chrono::system_clock::to_time_t(written));
  }
  EXPECT_TRUE(rig.partner.finished);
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
      {"no window, no buffer limit, 9600 baud",
       kOff,
       0,
       9600,
       3000,
       {{1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcG}, {952, FrameEnd::CrcE}}},
      {"receiver buffer 2048 at 115200",
       kOff,
       2048,
       115200,
       4196,
       {{1024, FrameEnd::CrcG},
        {1024, FrameEnd::CrcW},
        {1024, FrameEnd::CrcG},
        {1024, FrameEnd::CrcW},
        {100, FrameEnd::CrcE}}},
      {"window 100: 256 bytes, 64-byte subpackets",
       100,
       0,
       115200,
       200,
       {{64, FrameEnd::CrcQ}, {64, FrameEnd::CrcQ}, {64, FrameEnd::CrcQ}, {8, FrameEnd::CrcE}}},
      {"window 4095: 1008-byte subpackets",
       4095,
       0,
       115200,
       2100,
       {{1008, FrameEnd::CrcQ}, {1008, FrameEnd::CrcQ}, {84, FrameEnd::CrcE}}},
      {"window 20000: ZCRCQ every 4992 bytes or more",
       20000,
       0,
       115200,
       6000,
       {{1024, FrameEnd::CrcG},
        {1024, FrameEnd::CrcG},
        {1024, FrameEnd::CrcG},
        {1024, FrameEnd::CrcG},
        {1024, FrameEnd::CrcQ},
        {880, FrameEnd::CrcE}}},
      {"whole blocks end with an empty ZCRCE",
       kOff,
       0,
       115200,
       2048,
       {{1024, FrameEnd::CrcG}, {1024, FrameEnd::CrcG}, {0, FrameEnd::CrcE}}},
      {"empty file", kOff, 0, 115200, 0, {{0, FrameEnd::CrcE}}},
      {"1200 baud: 256-byte subpackets",
       kOff,
       0,
       1200,
       600,
       {{256, FrameEnd::CrcG}, {256, FrameEnd::CrcG}, {88, FrameEnd::CrcE}}},
      {"2400 baud: 512-byte subpackets",
       kOff,
       0,
       2400,
       600,
       {{512, FrameEnd::CrcG}, {88, FrameEnd::CrcE}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    rig.setBaud(c.baud);
    rig.sender.options().zmodem.sendWindowOff = c.window == kOff ? 1 : 0;
    if (c.window != kOff) rig.sender.options().zmodem.sendWindowLength = c.window;
    const std::string contents = randomBytes(c.fileSize, 3);
    rig.addFile("f", contents);
    rig.partner.behaveAsReceiver(c.bufferLength);
    EXPECT_EQ(rig.run(), TransferOutcome::Success);
    EXPECT_EQ(rig.partner.error(), "");
    ASSERT_EQ(rig.partner.files.size(), 1u);
    EXPECT_TRUE(rig.partner.files[0].complete);
    EXPECT_EQ(rig.partner.files[0].data, contents);
    EXPECT_EQ(rig.partner.files[0].subpackets, c.expected);
    EXPECT_TRUE(rig.partner.finished);
  }
}

TEST(SenderZmodem, WindowStopsTheSenderUntilTheReceiverAcknowledges) {
  SenderRig rig;
  rig.sender.options().zmodem.sendWindowOff = 0;
  rig.sender.options().zmodem.sendWindowLength = 100;  // 256-byte window
  const std::string contents = randomBytes(1000, 4);
  rig.addFile("w", contents);
  rig.partner.behaveAsReceiver();
  // Four 64-byte subpackets fill the window; the ZCRCQ requests go unanswered.
  bool acknowledged = false;
  rig.partner.afterSubpacket = [&](TakenFile&, FrameEnd) {
    return acknowledged ? Reply::Usual : Reply::Silent;
  };
  // The sender waits with the window full, and nothing more comes for 5 s; then an
  // acknowledgement opens the window again, and the frame goes on.
  uint64_t stalledSince = 0;
  size_t heldAt = 0;
  rig.partner.whileWaiting = [&] {
    TakenFile* f = rig.partner.current();
    if (acknowledged || !f || f->data.size() < 256) return;
    if (stalledSince == 0) stalledSince = rig.clock.nowMs();
    if (rig.clock.nowMs() - stalledSince < 5000) return;
    heldAt = f->data.size();
    acknowledged = true;
    rig.partner.hex(ZACK, 256);
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  EXPECT_TRUE(acknowledged);
  EXPECT_EQ(heldAt, 256u);
  ASSERT_EQ(rig.partner.files.size(), 1u);
  const TakenFile& got = rig.partner.files[0];
  ASSERT_GE(got.subpackets.size(), 4u);
  EXPECT_EQ(std::vector<Subpacket>(got.subpackets.begin(), got.subpackets.begin() + 4),
            std::vector<Subpacket>(4, Subpacket{64, FrameEnd::CrcQ}));
  EXPECT_EQ(got.data, contents);
  EXPECT_TRUE(rig.partner.finished);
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
    rig.partner.behaveAsReceiver(c.bufferLength);
    bool asked = false;
    size_t sentAfterAsking = 0;  // subpacket data that came after the ZRPOS
    rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd) {
      if (asked) sentAfterAsking += f.subpackets.back().length;
      if (asked || f.data.size() < c.askAfter) return Reply::Usual;
      asked = true;
      f.data.resize(c.position);
      rig.partner.hex(ZRPOS, c.position);
      return Reply::Answered;
    };
    EXPECT_EQ(rig.run(), TransferOutcome::Success);
    EXPECT_EQ(rig.partner.error(), "");
    EXPECT_TRUE(asked);
    ASSERT_EQ(rig.partner.files.size(), 1u);
    EXPECT_TRUE(rig.partner.files[0].complete);
    EXPECT_EQ(rig.partner.files[0].data, contents);
    // Everything from the position on came again, and nothing more.
    EXPECT_EQ(sentAfterAsking, contents.size() - c.position);
    // The sender stopped where it was told: little of the file went out twice.
    EXPECT_LT(rig.partner.transcript.size(), contents.size() * 3 / 2);
    EXPECT_TRUE(rig.partner.finished);
  }
}

TEST(SenderZmodem, RepeatedLossesShortenTheSubpacketsDownTo128) {
  SenderRig rig;
  const std::string contents = randomBytes(4096, 6);
  rig.addFile("h", contents);
  rig.partner.behaveAsReceiver(1024);  // every subpacket waits for its answer
  std::vector<int> lengths;
  rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd) {
    lengths.push_back(static_cast<int>(f.data.size()));
    if (lengths.size() > 8) return Reply::Usual;
    f.data.clear();
    rig.partner.hex(ZRPOS, 0);
    return Reply::Answered;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  ASSERT_EQ(rig.partner.files.size(), 1u);
  EXPECT_EQ(rig.partner.files[0].data, contents);
  // The first loss puts the line under the noise window (ZCRCQ every 256 bytes, so no
  // longer subpacket); each further one halves it, to no less than 128.
  ASSERT_GE(lengths.size(), 9u);
  EXPECT_EQ(std::vector<int>(lengths.begin(), lengths.begin() + 9),
            (std::vector<int>{1024, 256, 128, 128, 128, 128, 128, 128, 128}));
  EXPECT_TRUE(rig.display.showed("ZRPOS"));
  EXPECT_TRUE(rig.partner.finished);
}

TEST(SenderZmodem, AfterOneLossTheWindowBoundsTheResendAndACleanStretchLiftsIt) {
  SenderRig rig;
  const std::string contents = randomBytes(80 * 1024, 11);
  rig.addFile("n", contents);
  rig.partner.behaveAsReceiver();  // a streaming receiver: no window of its own
  bool lost = false;
  rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd) {
    if (lost || f.data.size() < 2048) return Reply::Usual;
    // The subpacket ending at 2048 was damaged: ask for it again.
    lost = true;
    f.data.resize(1024);
    rig.partner.hex(ZRPOS, 1024);
    return Reply::Answered;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  ASSERT_EQ(rig.partner.files.size(), 1u);
  const TakenFile& got = rig.partner.files[0];
  EXPECT_EQ(got.data, contents);
  // The status says from where the data goes again, as a number for the front ends.
  const auto resend = std::find_if(
      rig.display.statuses.begin(), rig.display.statuses.end(),
      [](const TransferStatus& s) { return s.kind == TransferStatus::Kind::Repositioned; });
  ASSERT_NE(resend, rig.display.statuses.end());
  EXPECT_EQ(resend->position, 1024);
  // Before the loss: full subpackets streamed. After it: 256-byte subpackets, each
  // asking for an acknowledgement, then longer ones after every clean 16 KiB, and at
  // last the full length streamed again without a window.
  ASSERT_GE(got.subpackets.size(), 3u);
  EXPECT_EQ(got.subpackets[0], (Subpacket{1024, FrameEnd::CrcG}));
  EXPECT_EQ(got.subpackets[1], (Subpacket{1024, FrameEnd::CrcG}));
  EXPECT_EQ(got.subpackets[2], (Subpacket{256, FrameEnd::CrcW}));  // the resend asks at once
  ASSERT_GE(got.subpackets.size(), 4u);
  EXPECT_EQ(got.subpackets[3], (Subpacket{256, FrameEnd::CrcQ}));
  std::vector<int> lengthsSeen;
  for (const Subpacket& sp : got.subpackets)
    if (lengthsSeen.empty() || lengthsSeen.back() != sp.length) lengthsSeen.push_back(sp.length);
  ASSERT_GE(lengthsSeen.size(), 4u);
  EXPECT_EQ(std::vector<int>(lengthsSeen.begin(), lengthsSeen.begin() + 4),
            (std::vector<int>{1024, 256, 512, 1024}));
  int streamedAtTheEnd = 0;  // full subpackets with no acknowledgement asked, at the end
  for (auto it = got.subpackets.rbegin(); it != got.subpackets.rend(); ++it) {
    if (it->end == FrameEnd::CrcE) continue;
    if (it->length != 1024 || it->end != FrameEnd::CrcG) break;
    ++streamedAtTheEnd;
  }
  EXPECT_GE(streamedAtTheEnd, 8);
  EXPECT_TRUE(rig.partner.finished);
}

TEST(SenderZmodem, ALostWindowAcknowledgementIsAskedForAgainWithinSeconds) {
  SenderRig rig;
  const std::string contents = randomBytes(8 * 1024, 12);
  rig.addFile("q", contents);
  rig.partner.behaveAsReceiver();
  bool lost = false, eating = false;
  uint64_t eatenFrom = 0, askedAgainAt = 0;
  rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd end) {
    if (!lost && f.data.size() >= 2048) {
      lost = true;
      eating = true;
      f.data.resize(1024);
      rig.partner.hex(ZRPOS, 1024);
      return Reply::Answered;
    }
    if (!eating || end != FrameEnd::CrcQ) return Reply::Usual;
    // Under the noise window the line eats every ZACK until the sender, its window
    // full, asks again with an empty ZCRCQ.
    if (f.subpackets.back().length > 0) {
      if (eatenFrom == 0) eatenFrom = rig.clock.nowMs() + 1;
      return Reply::Silent;
    }
    eating = false;
    askedAgainAt = rig.clock.nowMs() + 1;
    return Reply::Usual;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  ASSERT_EQ(rig.partner.files.size(), 1u);
  EXPECT_EQ(rig.partner.files[0].data, contents);
  ASSERT_NE(eatenFrom, 0u);
  ASSERT_NE(askedAgainAt, 0u);
  // Asked again after half a second (at 115200 baud the window crosses in far less),
  // not after the receiver's own timeout.
  EXPECT_EQ(askedAgainAt - eatenFrom, 500u);
  EXPECT_TRUE(rig.partner.finished);
}

// An acknowledgement the line damaged is answered at once: a ZNAK, and an empty
// subpacket that ends the receiver's read of the data (where the ZNAK is only more
// data), so that it asks for the data again at once. Not after the half second of a
// silence, nor after the receive timeout waiting for the rest of the header.
TEST(SenderZmodem, ADamagedWindowAcknowledgementIsAnsweredAtOnce) {
  struct Case {
    const char* what;
    int damagedByte;  // of the hex ZACK: a digit (a bad CRC), or its ZDLE (the rest is noise)
  } cases[] = {{"bad CRC", 10}, {"lead-in broken off", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    const std::string contents = randomBytes(8 * 1024, 14);
    rig.addFile("a", contents);
    rig.partner.behaveAsReceiver();
    rig.partner.askAgainOnDamage = true;
    bool lost = false, damaged = false, resumed = false;
    uint64_t damagedAt = 0, resumedAt = 0;
    rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd end) {
      if (!lost && f.data.size() >= 2048) {
        lost = true;  // one loss: the noise window from here on
        f.data.resize(1024);
        rig.partner.hex(ZRPOS, 1024);
        return Reply::Answered;
      }
      if (damaged && !resumed) {
        resumed = true;
        resumedAt = rig.clock.nowMs();
      }
      if (!lost || end != FrameEnd::CrcQ || damaged) return Reply::Usual;
      damaged = true;
      damagedAt = rig.clock.nowMs();
      // The ZACK for this subpacket, damaged on the way.
      test::FrameRig ackRig;
      ackRig.frame.SendHexHeader(ZACK, HeaderData::Position(uint32_t(f.data.size())));
      test::Bytes bytes = ackRig.takeWritten();
      bytes[size_t(c.damagedByte)] ^= 0x01;
      rig.partner.write(std::string(bytes.begin(), bytes.end()));
      return Reply::Silent;
    };
    EXPECT_EQ(rig.run(), TransferOutcome::Success);
    EXPECT_EQ(rig.partner.error(), "");
    ASSERT_EQ(rig.partner.files.size(), 1u);
    EXPECT_EQ(rig.partner.files[0].data, contents);
    ASSERT_TRUE(damaged);
    ASSERT_TRUE(resumed);
    // At once after a bad CRC; after the short wait for a header's rest when its lead-in
    // was broken off.
    EXPECT_LE(resumedAt - damagedAt, uint64_t(FrameLayer::kHeaderRestMin.count()));
    EXPECT_TRUE(rig.partner.finished);
  }
}

// An XOFF from the receiver pauses the sender until the next byte, up to ten seconds.
// On a line that has lost data, a lone XOFF followed by silence is more likely a damaged
// byte (the XON after a header, one bit off) while the receiver waits for data: the
// sender goes on after the silence it answers anyway.
TEST(SenderZmodem, OnANoisyLineALoneXoffHoldsTheSenderOnlyBriefly) {
  SenderRig rig;
  const std::string contents = randomBytes(8 * 1024, 15);
  rig.addFile("x", contents);
  rig.partner.behaveAsReceiver();
  bool lost = false, paused = false, resumed = false;
  uint64_t pausedAt = 0, resumedAt = 0;
  rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd end) {
    if (!lost && f.data.size() >= 2048) {
      lost = true;
      f.data.resize(1024);
      rig.partner.hex(ZRPOS, 1024);
      return Reply::Answered;
    }
    if (paused && !resumed) {
      resumed = true;
      resumedAt = rig.clock.nowMs();
    }
    if (!lost || paused || end != FrameEnd::CrcQ) return Reply::Usual;
    paused = true;
    pausedAt = rig.clock.nowMs();
    rig.partner.write(std::string(1, char(XOFF)));
    return Reply::Silent;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  ASSERT_EQ(rig.partner.files.size(), 1u);
  EXPECT_EQ(rig.partner.files[0].data, contents);
  ASSERT_TRUE(resumed);
  EXPECT_GT(resumedAt - pausedAt, 0u);  // it did pause
  EXPECT_LE(resumedAt - pausedAt, 500u);
  EXPECT_TRUE(rig.partner.finished);
}

TEST(SenderZmodem, OnANoisyLineAReceiverThatFallsSilentStillEndsTheSend) {
  SenderRig rig;
  rig.addFile("d", randomBytes(8 * 1024, 13));
  rig.partner.behaveAsReceiver();
  bool dead = false;
  uint64_t diedAt = 0;
  rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd) {
    if (dead) return Reply::Silent;
    if (f.data.size() < 2048) return Reply::Usual;
    // One loss, then the receiver dies: nothing it is sent is ever answered again.
    dead = true;
    diedAt = rig.clock.nowMs();
    rig.partner.hex(ZRPOS, 1024);
    return Reply::Answered;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Failed);
  const uint64_t took = rig.clock.nowMs() - diedAt;
  // The prompts of the noisy line stop after a minute of silence; the designed wait ends it.
  EXPECT_GE(took, 60000u);
  EXPECT_LE(took, 90000u);
  EXPECT_NE(rig.result().failure.detail.find("stopped answering"), std::string::npos)
      << rig.result().failure.detail;
  // What the receiver last confirmed (its ZRPOS), not what had been sent after it.
  EXPECT_EQ(rig.result().failure.position, 1024);
  EXPECT_NE(rig.result().failure.detail.find("it had confirmed 1024 bytes of 'd'"),
            std::string::npos)
      << rig.result().failure.detail;
}

TEST(SenderZmodem, SkippedFileIsLeftOutAndTheBatchGoesOn) {
  SenderRig rig;
  rig.addFile("skipped", randomBytes(3000, 7));
  const std::string kept = randomBytes(2000, 8);
  rig.addFile("kept", kept);
  rig.partner.behaveAsReceiver();
  rig.partner.onZfile = [&](TakenFile& f) {
    if (f.name() == "skipped") rig.partner.skip();
    else rig.partner.hex(ZRPOS, 0);
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  ASSERT_EQ(rig.partner.files.size(), 2u);
  EXPECT_EQ(rig.partner.files[0].name(), "skipped");
  EXPECT_TRUE(rig.partner.files[0].skipped);
  EXPECT_TRUE(rig.partner.files[0].data.empty());
  EXPECT_TRUE(rig.partner.files[0].subpackets.empty());  // not one byte of it went
  EXPECT_EQ(rig.partner.files[1].name(), "kept");
  EXPECT_TRUE(rig.partner.files[1].complete);
  EXPECT_EQ(rig.partner.files[1].data, kept);
  EXPECT_TRUE(rig.partner.finished);
}

TEST(SenderZmodem, FileTypeSetsConversionRequestAndTextLineEnds) {
  struct Case {
    int type;
    std::string contents;
    uint8_t zf0;
    std::string typeText;
    std::string expected;
    unsigned mode = 0100640;  // announced for a file with the permissions 0640
  } cases[] = {
      // A text file's mode goes without the file-type bits: a Unix receiver would take
      // the file for binary with them, and not convert its line ends.
      {1, "a\rb\rc\r", ZCNL, "Text", "a\nb\nc\n", 0640},
      {1, "a\r\nb\r\nc", ZCNL, "Text", "a\r\nb\r\nc", 0640},
      {1, "a\nb\rc", ZCNL, "Text", "a\nb\rc", 0640},  // the first line end decides
      // A CR-only file whose CR sits on a subpacket boundary.
      {1, std::string(1023, 'x') + "\r" + "y\rz", ZCNL, "Text", std::string(1023, 'x') + "\ny\nz",
       0640},
      {2, "a\rb\r", ZCBIN, "Binary", "a\rb\r"},
      {0, "a\rb\r", 0, "Default", "a\rb\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typeText + ": " + c.contents.substr(0, 12));
    SenderRig rig;
    rig.senderSide.fileType = static_cast<FileType>(c.type);
    rig.addFile("t.txt", c.contents);
    ::chmod(rig.dir.file("t.txt").c_str(), 0640);
    rig.partner.behaveAsReceiver();
    EXPECT_EQ(rig.run(), TransferOutcome::Success);
    EXPECT_EQ(rig.partner.error(), "");
    ASSERT_EQ(rig.partner.files.size(), 1u);
    EXPECT_EQ(rig.partner.files[0].zf0, c.zf0);
    EXPECT_TRUE(rig.partner.files[0].complete);
    EXPECT_EQ(rig.partner.files[0].data, c.expected);
    unsigned long length = 0, mtime = 0;
    unsigned mode = 0;
    ASSERT_EQ(
        std::sscanf(rig.partner.files[0].fields().c_str(), "%lu %lo %o", &length, &mtime, &mode),
        3);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(rig.display.typeTexts.back(), c.typeText);
    EXPECT_TRUE(rig.partner.finished);
  }
}

TEST(SenderZmodem, ConvertedTextAndEucNamesAreAnnouncedWithTheConvertedLength) {
  SenderRig rig;
  rig.senderSide.fileType = FileType::Text;
  rig.sender.options().convertContents = 1;
  rig.sender.options().partnerNames = NameCode::EucJp;
  // "あい" and a half-width katakana (three bytes in UTF-8, two in EUC-JP).
  const std::string utf8Name = "あい.txt";
  const std::string utf8 = "あい\r\n\uFF71\r\n";
  const std::string euc = "\xA4\xA2\xA4\xA4\r\n\x8E\xB1\r\n";
  rig.addFile(utf8Name, utf8);
  rig.partner.behaveAsReceiver();
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  ASSERT_EQ(rig.partner.files.size(), 1u);
  const TakenFile& got = rig.partner.files[0];
  EXPECT_EQ(got.name(), "\xA4\xA2\xA4\xA4.txt");
  const std::string fields = got.fields();
  EXPECT_EQ(fields.substr(0, fields.find(' ')), std::to_string(euc.size()));
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(got.data, euc);
  EXPECT_TRUE(rig.partner.finished);
  EXPECT_FALSE(rig.fs.exists(rig.dir.file("personal/KESTRL_TEMPS.TMP")));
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
    rig.partner.behaveAsReceiver(0, c.receiverFlags);
    EXPECT_EQ(rig.run(), TransferOutcome::Success);
    EXPECT_EQ(rig.partner.error(), "");
    EXPECT_EQ(rig.partner.zsinitFlags.has_value(), c.expectZsinit);
    if (c.expectZsinit) {
      // Right after the greeting, before the file.
      ASSERT_GE(rig.partner.seen.size(), 2u);
      EXPECT_EQ(rig.partner.seen[1], ZSINIT);
      EXPECT_TRUE(*rig.partner.zsinitFlags & TESCCTL);
      EXPECT_EQ(rig.partner.zsinitEnd, FrameEnd::CrcW);
    }
    ASSERT_EQ(rig.partner.files.size(), 1u);
    EXPECT_TRUE(rig.partner.files[0].complete);
    EXPECT_EQ(rig.partner.files[0].data, contents);
    EXPECT_TRUE(rig.partner.finished);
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
  rig.partner.behaveAsReceiver();
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");
  // The next ZFILE is the last file: nothing of the two in between went out.
  ASSERT_EQ(rig.partner.files.size(), 2u);
  EXPECT_TRUE(rig.partner.files[0].complete);
  EXPECT_EQ(rig.partner.files[0].data, first);
  EXPECT_EQ(rig.partner.files[1].name(), "last");
  EXPECT_TRUE(rig.partner.files[1].complete);
  EXPECT_EQ(rig.partner.files[1].data, last);
  EXPECT_TRUE(rig.partner.finished);
  EXPECT_TRUE(rig.frontEnd.boxes().empty());

  // Each file's outcome, in the order of the list.
  const std::vector<FileReport>& files = rig.result().files;
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].outcome, FileOutcome::Sent);
  EXPECT_EQ(files[0].name, "first");
  EXPECT_EQ(files[0].size, 1500);
  EXPECT_EQ(files[1].outcome, FileOutcome::Skipped);
  EXPECT_EQ(files[1].path, rig.dir.file("missing.bin"));
  EXPECT_EQ(files[1].reason, "cannot be read");
  EXPECT_EQ(files[2].outcome, FileOutcome::Skipped);
  EXPECT_EQ(files[2].path, rig.dir.file("folder"));
  EXPECT_EQ(files[2].reason, "is a folder");
  EXPECT_EQ(files[3].outcome, FileOutcome::Sent);
  EXPECT_EQ(files[3].name, "last");
  EXPECT_EQ(rig.result().filesNotDone(), 2);
  EXPECT_TRUE(rig.display.showed("'missing.bin' cannot be read: not sent"));
  EXPECT_TRUE(rig.display.showed("'folder' is a folder: not sent"));
  EXPECT_EQ(rig.display.plainStatus().back(), "Send files : end ");
}

// A file goes under its own name or not at all: a name the receiver would cut, or one
// that has no form in the partner's code, is left out with its reason and the batch goes
// on. The second bytes 0x5C of Shift-JIS characters reach the receiver whole, and so does
// a "\" of the name's own.
TEST(SenderZmodem, NamesGoWholeOrTheFileIsLeftOutWithItsReason) {
  SenderRig rig;
  rig.sender.options().partnerNames = NameCode::ShiftJis;
  rig.addFile("表ソ.txt", "five\n");
  rig.addFile("café.txt", "not sent");
  rig.addFile("plain", "plain");
  // Names the listing may give that are no file names to a receiver.
  for (const char* sendName : {"dir\\x.txt", "..", "a/b"}) {
    FileEntry entry;
    entry.name = sendName;
    entry.path = rig.dir.file("plain");
    rig.senderSide.sendList.push_back(entry);
  }
  rig.addFile("last", "last");
  rig.partner.behaveAsReceiver();
  EXPECT_EQ(rig.run(), TransferOutcome::Success);
  EXPECT_EQ(rig.partner.error(), "");

  ASSERT_EQ(rig.partner.files.size(), 4u);
  EXPECT_EQ(rig.partner.files[0].name(), "\x95\x5C\x83\x5C.txt");
  EXPECT_EQ(rig.partner.files[0].data, "five\n");
  EXPECT_EQ(rig.partner.files[1].name(), "plain");
  EXPECT_EQ(rig.partner.files[2].name(), "dir\\x.txt");
  EXPECT_EQ(rig.partner.files[2].data, "plain");
  EXPECT_EQ(rig.partner.files[3].name(), "last");
  for (const TakenFile& f : rig.partner.files) EXPECT_TRUE(f.complete) << f.name();

  std::vector<FileReport> skipped;
  for (const FileReport& f : rig.result().files)
    if (f.outcome == FileOutcome::Skipped) skipped.push_back(f);
  const struct {
    std::string name, reason;
  } refused[] = {
      {"café.txt", "has 'é' in its name, which has no form in shift-jis"},
      {"..", "has a name of dots only, which names a folder to the receiver"},
      {"a/b", "has a '/' in its name, which the receiver would take for a folder separator"},
  };
  ASSERT_EQ(skipped.size(), std::size(refused));
  for (size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(skipped[i].name, refused[i].name);
    EXPECT_EQ(skipped[i].reason, refused[i].reason);
    EXPECT_TRUE(
        rig.display.showed("'" + refused[i].name + "' " + refused[i].reason + ": not sent"));
  }
  EXPECT_TRUE(rig.partner.finished);
}

TEST(SenderZmodem, ABatchOfNothingReadableFailsWithoutAnnouncingAFile) {
  for (const char* what : {"folder", "missing"}) {
    SCOPED_TRACE(what);
    SenderRig rig;  // a partner that says nothing
    if (std::string(what) == "folder") std::filesystem::create_directory(rig.dir.file("folder"));
    rig.addEntry(what);
    EXPECT_EQ(rig.run(), TransferOutcome::Failed);
    const std::string& line = rig.partner.transcript;
    EXPECT_NE(line.find(test::kCancelSequence), std::string::npos);
    EXPECT_EQ(line.find("\x18"
                        "C"),
              std::string::npos);  // no binary header went out
    const TransferFailure& failure = rig.result().failure;
    EXPECT_EQ(failure.kind, TransferFailure::Kind::FileUnreadable);
    EXPECT_EQ(failure.file, rig.dir.file(what));
    ASSERT_EQ(rig.result().files.size(), 1u);
    EXPECT_EQ(rig.result().files[0].reason,
              std::string(what) == "folder" ? "is a folder" : "cannot be read");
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
      {"grows", [](const std::string& p) { test::writeFile(p, test::readFile(p) + "more"); },
       "changed while it was being sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SenderRig rig;
    rig.addFile("moving.bin", randomBytes(200000, 11));
    rig.partner.behaveAsReceiver(2048);  // a ZCRCW every 2048 bytes: the sender waits there
    bool changed = false;
    rig.partner.afterSubpacket = [&](TakenFile&, FrameEnd end) {
      if (end == FrameEnd::CrcW && !changed) {
        changed = true;
        c.change(rig.dir.file("moving.bin"));
      }
      return Reply::Usual;
    };
    EXPECT_EQ(rig.run(), TransferOutcome::Failed);
    EXPECT_TRUE(changed);
    ASSERT_EQ(rig.partner.files.size(), 1u);
    EXPECT_FALSE(rig.partner.files[0].complete);
    EXPECT_TRUE(rig.partner.cancelled);
    EXPECT_FALSE(rig.partner.finished);
    const TransferResult& result = rig.result();
    EXPECT_EQ(result.failure.kind, TransferFailure::Kind::FileUnreadable);
    EXPECT_EQ(result.failure.file, rig.dir.file("moving.bin"));
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files[0].outcome, FileOutcome::Failed);
    EXPECT_NE(result.files[0].reason.find(c.expected), std::string::npos) << result.files[0].reason;
    EXPECT_TRUE(rig.frontEnd.boxes().empty());  // the engine shows nothing itself
  }
}

TEST(SenderZmodem, CancelDuringTheDataSendsTheCancelSequenceQuietly) {
  SenderRig rig;
  rig.addFile("big", randomBytes(256 * 1024, 10));
  rig.partner.behaveAsReceiver(1024);
  int subpackets = 0;
  rig.partner.afterSubpacket = [&](TakenFile& f, FrameEnd) {
    if (++subpackets < 10) return Reply::Usual;
    // Cancel while the sender waits for this acknowledgement; it notices before the
    // next subpacket.
    rig.sender.session().requestCancel(TransferRole::Sending);
    rig.partner.hex(ZACK, static_cast<uint32_t>(f.data.size()));
    return Reply::Answered;
  };
  EXPECT_EQ(rig.run(), TransferOutcome::Cancelled);
  // The partner saw the cancel (as a header or inside the frame the sender had begun).
  EXPECT_TRUE(rig.partner.cancelled);
  EXPECT_EQ(rig.partner.error(), "");
  ASSERT_EQ(rig.partner.files.size(), 1u);
  EXPECT_FALSE(rig.partner.files[0].complete);
  EXPECT_EQ(subpackets, 10);
  EXPECT_LE(rig.partner.files[0].data.size(), 10u * 1024);
  // The cancel sequence is the last thing on the line.
  const std::string& line = rig.partner.transcript;
  ASSERT_GE(line.size(), test::kCancelSequence.size());
  EXPECT_EQ(line.substr(line.size() - test::kCancelSequence.size()), test::kCancelSequence);
  EXPECT_TRUE(rig.frontEnd.boxes().empty());
  EXPECT_FALSE(rig.display.showed("Send files : end "));
}

}  // namespace
}  // namespace kestrel
