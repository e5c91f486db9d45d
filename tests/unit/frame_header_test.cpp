// Sending and receiving headers, the header hunt's budgets, and the output path by role.
#include <gtest/gtest.h>

#include "frame_test_rig.h"
#include "support/frame_results.h"

namespace kestrel {
namespace {

using namespace zm;
using test::Bytes;
using test::bytesOf;
using test::FrameRig;
using test::operator+;

HeaderData dataOf(const Bytes& header) {
  return HeaderData{{header[0], header[1], header[2], header[3]}};
}

Bytes hexHeader(FrameType type, Bytes header) {
  FrameRig rig;
  rig.frame.SendHexHeader(type, dataOf(header));
  return rig.takeWritten();
}

Bytes binaryHeader(FrameType type, Bytes header, bool crc32) {
  FrameRig rig;
  rig.frame.SetSendCrc32(crc32);
  rig.frame.SendBinaryHeader(type, dataOf(header));
  return rig.takeWritten();
}

TEST(ReceiveHeader, DecodesEveryKindWeSend) {
  const Bytes pos = {0x78, 0x56, 0x34, 0x12};
  const Bytes hex = hexHeader(ZRPOS, pos);
  struct Case {
    const char* what;
    Bytes line;
    HeaderEncoding encoding;
  } cases[] = {
      {"hex", hex, HeaderEncoding::Hex},
      {"binary CRC-16", binaryHeader(ZRPOS, pos, false), HeaderEncoding::Bin16},
      {"binary CRC-32", binaryHeader(ZRPOS, pos, true), HeaderEncoding::Bin32},
      {"hex after noise and extra pads", test::bytesOf("rz\r**") + hex, HeaderEncoding::Hex},
      {"pad with bit 7", Bytes{0xAA} + Bytes(hex.begin() + 1, hex.end()), HeaderEncoding::Hex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    rig.arrive(c.line);
    const HeaderRead h = rig.frame.ReceiveHeader();
    EXPECT_EQ(h, ZRPOS);
    EXPECT_EQ(h.data, dataOf(pos));
    EXPECT_EQ(h.position(), 0x12345678u);
    EXPECT_EQ(h.type, ZRPOS);
    EXPECT_EQ(h.encoding, c.encoding);
    EXPECT_EQ(rig.frame.lastHeaderEncoding(), c.encoding);
    EXPECT_TRUE(rig.frame.zmodemSeen());
    EXPECT_TRUE(rig.shown().empty());
  }
}

TEST(ReceiveHeader, HexHeaderConsumesItsLineEnding) {
  FrameRig rig;
  rig.arrive(hexHeader(ZACK, {1, 0, 0, 0}) + hexHeader(ZFIN, {0, 0, 0, 0}) + test::bytesOf("OO"));
  EXPECT_EQ(rig.frame.ReceiveHeader(), ZACK);
  EXPECT_EQ(rig.frame.ReceiveHeader(), ZFIN);
  EXPECT_EQ(rig.line.ReadByteWholeSeconds(LineChannel::Tenths(1)),
            'O');  // CR and LF gone, the next data intact
}

// The line may set bit 7 of a digit, put flow control between digits, or deliver the
// header in pieces: the header read is the same.
TEST(ReceiveHeader, HexHeaderThroughParityFlowControlAndPieces) {
  const Bytes good = hexHeader(ZRPOS, {0x12, 0x9A, 0x00, 0xEF});
  Bytes parity = good;
  parity[6] |= 0x80;
  parity[17] |= 0x80;
  Bytes flow = good;
  flow.insert(flow.begin() + 9, XOFF);
  flow.insert(flow.begin() + 15, XON | 0x80);
  struct Case {
    const char* what;
    Bytes first, rest;
  } cases[] = {
      {"whole", good, {}},
      {"bit 7 on two digits", parity, {}},
      {"flow control between digits", flow, {}},
      {"digits in two pieces", Bytes(good.begin(), good.begin() + 10),
       Bytes(good.begin() + 10, good.end())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    rig.arrive(c.first);
    if (!c.rest.empty()) rig.arriveAfter(50, c.rest);
    const HeaderRead h = rig.frame.ReceiveHeader();
    EXPECT_EQ(h.status, ReadStatus::Ok);
    EXPECT_EQ(h.type, ZRPOS);
    EXPECT_EQ(h.data, (HeaderData{{0x12, 0x9A, 0x00, 0xEF}}));
  }
}

// A header known to be damaged ends the hunt at once, or once its rest has not come
// within the short wait for it (the partner waits for our answer); only a line that
// has brought no header at all waits out the receive timeout.
TEST(ReceiveHeader, DamagedHeaders) {
  Bytes good = hexHeader(ZRINIT, {0x00, 0xC8, 0x00, 0x23});
  Bytes upper = good;
  upper[8] = 'C';  // "c8" -> "C8"
  Bytes badHexCrc = good;
  badHexCrc[17] = badHexCrc[17] == '0' ? '1' : '0';
  Bytes badBinCrc = binaryHeader(ZDATA, {1, 2, 3, 4}, true);
  badBinCrc[5] ^= 0x01;
  Bytes cancelInside = test::bytesOf(
                           "**\x18"
                           "A") +
                       Bytes{0x04, ZDLE, CAN, CAN, CAN, CAN};
  Bytes frameEndInside = test::bytesOf(
                             "**\x18"
                             "C") +
                         Bytes{0x04, ZDLE, ZCRCW};
  Bytes brokenLeadIn = good;
  brokenLeadIn[2] ^= 0x40;  // ZDLE -> 'X': the rest of it is noise
  Bytes badKind = good;
  badKind[3] ^= 0x20;  // 'B' -> 'b'
  Bytes padLost = binaryHeader(ZACK, {0, 4, 0, 0}, true);
  padLost[0] ^= 0x01;  // the only pad of a binary header
  Bytes byteDropped = binaryHeader(ZEOF, {0, 4, 0, 0}, false);
  byteDropped[5] = XON;  // a byte turned into flow control is dropped: one short
  const uint64_t rest = uint64_t(FrameLayer::kHeaderRestMin.count());
  const uint64_t timeout = 10000;  // the frame layer's receive timeout to start with
  struct Case {
    const char* what;
    Bytes line;
    ExpectedHeader result;
    std::vector<std::string> shown;
    uint64_t tookMs;
  } cases[] = {
      {"upper-case hex digits", upper, ReadStatus::Error, {"ERROR"}, 0},
      {"hex CRC", badHexCrc, ReadStatus::Error, {"Bad Header CRC", "ERROR"}, 0},
      {"binary CRC", badBinCrc, ReadStatus::Error, {"Bad Header CRC", "ERROR"}, 0},
      {"type out of range",
       hexHeader(static_cast<FrameType>(0x20), {0, 0, 0, 0}),
       ReadStatus::Error,
       {"Bad header type", "ERROR"},
       0},
      {"cancel inside a binary header", cancelInside, ReadStatus::Cancelled, {"ZCAN"}, 0},
      {"frame end inside a binary header", frameEndInside, ReadStatus::Error, {"ERROR"}, 0},
      {"truncated hex header",
       Bytes(good.begin(), good.begin() + 12),
       ReadStatus::Error,
       {"Header cut short", "ERROR"},
       rest},
      {"truncated binary header",
       Bytes(badBinCrc.begin(), badBinCrc.begin() + 6),
       ReadStatus::Error,
       {"Header cut short", "ERROR"},
       rest},
      {"binary header a byte short",
       byteDropped,
       ReadStatus::Error,
       {"Header cut short", "ERROR"},
       rest},
      {"pad and ZDLE only",
       test::bytesOf("**\x18"),
       ReadStatus::Error,
       {"Header cut short", "ERROR"},
       rest},
      {"lead-in broken off", brokenLeadIn, ReadStatus::Error, {"Header cut short", "ERROR"}, rest},
      {"frame kind damaged", badKind, ReadStatus::Error, {"Header cut short", "ERROR"}, rest},
      {"pad lost", padLost, ReadStatus::Error, {"Header cut short", "ERROR"}, rest},
      {"noise without a header", test::bytesOf("rz\r"), ReadStatus::Timeout, {"TIMEOUT"}, timeout},
      {"nothing", {}, ReadStatus::Timeout, {"TIMEOUT"}, timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    rig.arrive(c.line);
    const HeaderRead h = rig.frame.ReceiveHeader();
    EXPECT_EQ(h, c.result);
    EXPECT_EQ(h.damaged, c.result.status == ReadStatus::Error);
    EXPECT_EQ(rig.shown(), c.shown);
    EXPECT_EQ(rig.clock.nowMs(), c.tookMs);
    EXPECT_FALSE(rig.frame.zmodemSeen());
  }
  // A received ZNAK is a good header but is reported like a failure.
  FrameRig rig;
  rig.arrive(hexHeader(ZNAK, {0, 0, 0, 0}));
  EXPECT_EQ(rig.frame.ReceiveHeader(), ZNAK);
  EXPECT_EQ(rig.shown(), std::vector<std::string>{"ZNAK"});
}

// The rest of a header may pause for what the line's rate takes to carry a header,
// twice over; a longer pause cuts it short. After a damaged one, the next header is
// still read whole when it follows.
TEST(ReceiveHeader, PauseInsideAHeader) {
  const Bytes header = hexHeader(ZRPOS, {0, 4, 0, 0});
  const Bytes first(header.begin(), header.begin() + 8), second(header.begin() + 8, header.end());
  struct Case {
    const char* what;
    uint32_t baud;
    uint64_t pauseMs;
    ExpectedHeader result;
  } cases[] = {
      {"115200 baud, short pause", 115200, 100, ZRPOS},
      {"115200 baud, long pause", 115200, 1000, ReadStatus::Error},
      {"300 baud, the same long pause", 300, 1000, ZRPOS},
      {"300 baud, longer still", 300, 3000, ReadStatus::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    rig.line.setBaudRateForTest(c.baud);
    rig.arrive(first);
    rig.arriveAfter(c.pauseMs, second);
    EXPECT_EQ(rig.frame.ReceiveHeader(), c.result);
  }
  FrameRig rig;
  rig.arrive(test::bytesOf("**X") + Bytes(header.begin() + 3, header.end()));
  rig.arriveAfter(100, header);
  EXPECT_EQ(rig.frame.ReceiveHeader(), ZRPOS);
}

// Line noise can turn the XON at the end of our hex header into an XOFF, which stops a
// partner whose terminal obeys flow control. A quiet line a little after such a header
// gets a lone XON, but only from a side that has heard ZMODEM (before that the other end
// may be a shell), not after ZFIN or ZACK (which carry no XON), and never at the cost of
// a longer wait for the partner.
TEST(ReceiveHeader, LoneXonAfterAQuietFollowingOurHexHeader) {
  const Bytes answer = hexHeader(ZDATA, {0, 0, 0, 0});
  struct Case {
    const char* what;
    bool partnerHeard;
    FrameType sent;
    int64_t answerAfterMs;  // -1: no answer
    bool xon;
    ExpectedHeader result;
  } cases[] = {
      {"quiet line", true, ZRPOS, -1, true, ReadStatus::Timeout},
      {"slow answer", true, ZRPOS, 500, true, ZDATA},
      {"prompt answer", true, ZRPOS, 100, false, ZDATA},
      {"no ZMODEM heard yet", false, ZRINIT, -1, false, ReadStatus::Timeout},
      {"after ZACK", true, ZACK, -1, false, ReadStatus::Timeout},
      {"after ZFIN", true, ZFIN, -1, false, ReadStatus::Timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    rig.frame.SetReceiveTimeout(LineChannel::Tenths(30));
    if (c.partnerHeard) {
      rig.arrive(hexHeader(ZRQINIT, {0, 0, 0, 0}));
      ASSERT_EQ(rig.frame.ReceiveHeader(), ZRQINIT);
    }
    rig.frame.SendHexHeader(c.sent, HeaderData{});
    rig.takeWritten();
    const uint64_t start = rig.clock.nowMs();
    if (c.answerAfterMs >= 0) rig.arriveAfter(uint64_t(c.answerAfterMs), answer);
    EXPECT_EQ(rig.frame.ReceiveHeader(), c.result);
    EXPECT_EQ(rig.takeWritten(), c.xon ? Bytes{XON} : Bytes{});
    if (c.answerAfterMs < 0) {
      EXPECT_EQ(rig.clock.nowMs() - start, 3000u);
    }
  }
}

TEST(ReceiveHeader, NoDiagnosticsWhenQuiet) {
  FrameRig rig;
  rig.session.setVerbosity(0);
  rig.arrive(
      test::bytesOf("**\x18"
                    "Bzz"));
  EXPECT_EQ(rig.frame.ReceiveHeader(), ReadStatus::Error);
  EXPECT_TRUE(rig.shown().empty());
}

// CAN bytes outside a header: five end the hunt, counted across timeouts but started
// over by garbage; a header lead-in gives a fresh budget.
TEST(ReceiveHeader, CancelCounting) {
  const Bytes pause = {};  // marks a gap longer than the short read after a CAN
  struct Case {
    const char* what;
    std::vector<Bytes> pieces;  // arrive one after another, an empty piece is a pause
    ExpectedHeader result;
  } cases[] = {
      {"five in a row", {{CAN, CAN, CAN, CAN, CAN}}, ReadStatus::Cancelled},
      {"four then silence", {{CAN, CAN, CAN, CAN}}, ReadStatus::Timeout},
      {"separated by timeouts",
       {{CAN}, pause, {CAN}, pause, {CAN}, pause, {CAN}, pause, {CAN}},
       ReadStatus::Cancelled},
      {"separated by garbage",
       {{CAN, 'x', CAN, 'x', CAN, 'x', CAN, 'x', CAN, 'x'}},
       ReadStatus::Timeout},
      {"garbage starts over", {{CAN, CAN, 'x', CAN, CAN, CAN, CAN, CAN}}, ReadStatus::Cancelled},
      {"lead-in starts over", {{CAN, CAN, ZPAD, ZDLE, CAN, CAN, CAN}}, ReadStatus::Timeout},
      {"lead-in then five",
       {{CAN, CAN, ZPAD, ZDLE, CAN, CAN, CAN, CAN, CAN}},
       ReadStatus::Cancelled},
      // The end of a subpacket being passed over (ZDLE is CAN) is line noise, no cancel
      // and no error; five CANs after it still cancel, four do not.
      {"CAN then ZCRCW", {{CAN, 'k'}}, ReadStatus::Timeout},
      {"ZCRCW end then four", {{CAN, 'k', CAN, CAN, CAN, CAN}}, ReadStatus::Timeout},
      {"ZCRCW end then five", {{CAN, 'k', CAN, CAN, CAN, CAN, CAN}}, ReadStatus::Cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    uint64_t at = 0;
    for (const auto& piece : c.pieces) {
      if (piece.empty()) {
        at += 5000;  // beyond the 3 s minimum wait of the short read, within the hunt's
        continue;
      }
      if (at == 0) {
        rig.arrive(piece);
      } else {
        rig.arriveAfter(at, piece);
      }
    }
    EXPECT_EQ(rig.frame.ReceiveHeader(), c.result);
  }
}

TEST(ReceiveHeader, GarbageBudgetAt9600Baud) {
  const Bytes header = hexHeader(ZRINIT, {0, 0, 0, 0x23});
  struct Case {
    const char* what;
    Bytes noise;
    ExpectedHeader result;
  } cases[] = {
      {"10999 bytes of noise", Bytes(10999, 'x'), ZRINIT},
      {"11000 bytes of noise", Bytes(11000, 'x'), ReadStatus::Error},
      // A pad resets the cancel budget, not the garbage budget: its bad follower counts.
      {"pad inside the noise", Bytes(10999, 'x') + test::bytesOf("*x"), ReadStatus::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    rig.line.setBaudRateForTest(9600);
    rig.arrive(c.noise + header);
    const HeaderRead h = rig.frame.ReceiveHeader();
    EXPECT_EQ(h, c.result);
    if (c.result.status == ReadStatus::Error) {
      EXPECT_EQ(rig.shown(), std::vector<std::string>{"Garbage count exceeded"});
      EXPECT_FALSE(h.damaged);                              // noise, not a header
      EXPECT_EQ(rig.line.Available(), int(header.size()));  // the header is still there
    }
  }
}

TEST(ReceiveHeader, EchoLevels) {
  struct Case {
    FrameLayer::NoiseEcho level;
    std::string echoed;
  } cases[] = {{FrameLayer::NoiseEcho::None, ""},
               {FrameLayer::NoiseEcho::Printable, "aA"},
               {FrameLayer::NoiseEcho::All,
                "a\x05"
                "A"}};
  for (const auto& c : cases) {
    FrameRig rig;
    std::string echoed;
    rig.frame.echoSink = [&](uint8_t b) { echoed += char(b); };
    rig.arrive(test::bytesOf("a\x05\xC1") + hexHeader(ZFIN, {0, 0, 0, 0}));
    EXPECT_EQ(rig.frame.ReceiveHeader(c.level), ZFIN);
    EXPECT_EQ(echoed, c.echoed) << static_cast<int>(c.level);
  }
}

TEST(ReceiveHeader, CancelRequestOfTheRunningSideEndsTheHunt) {
  FrameRig rig(TransferRole::Receiving);
  rig.arrive(hexHeader(ZFIN, {0, 0, 0, 0}));
  rig.session.requestCancel(TransferRole::Sending);  // the other side's request: no effect
  EXPECT_EQ(rig.frame.ReceiveHeader(), ZFIN);
  rig.arrive(hexHeader(ZFIN, {0, 0, 0, 0}));
  rig.session.requestCancel(TransferRole::Receiving);
  EXPECT_THROW(rig.frame.ReceiveHeader(), TransferCancelled);
}

TEST(SendHeaders, OutputPathFollowsRole) {
  const HeaderData h;
  {
    // The receiving side writes each header at once, whole, past the output buffer.
    FrameRig rig(TransferRole::Receiving);
    rig.line.QueueByte('x');  // pending output stays pending
    rig.frame.SendHexHeader(ZRINIT, h);
    rig.frame.SendBinaryHeader(ZFILE, h);
    rig.frame.SendBinaryHeader(ZDATA, h);  // no subpacket follows on this side
    rig.frame.SendEscapedByte(ZDLE);
    EXPECT_EQ(rig.port.writeSizes, (std::vector<int>{21, 10, 10, 2}));
    EXPECT_EQ(rig.line.outputPending(), 1);
  }
  {
    FrameRig rig(TransferRole::Sending);
    rig.frame.SendHexHeader(ZRQINIT, h);
    EXPECT_EQ(rig.port.writeSizes, std::vector<int>{21});  // 4 + 14 digits + CR LF XON
    rig.port.clear();
    rig.frame.SendBinaryHeader(ZFILE, h);
    EXPECT_EQ(rig.port.writeSizes, std::vector<int>{10});  // flushed
    rig.port.clear();
    rig.frame.SendBinaryHeader(ZDATA, h);
    EXPECT_TRUE(rig.port.writeSizes.empty());  // waits for its subpacket
    const uint8_t data[3] = {1, 2, 3};
    rig.frame.SendDataSubpacket(data, 3, FrameEnd::CrcG);
    EXPECT_EQ(rig.port.writeSizes, std::vector<int>{10 + 3 + 2 + 2});
  }
}

TEST(SendHeaders, BinaryHeaderEscapesItsBytes) {
  FrameRig rig;
  rig.frame.SetSendCrc32(true);
  const HeaderData h{{0x18, 0x11, 0x0D, 0x40}};
  rig.frame.SendBinaryHeader(ZCRC, h);  // ZCRC is 13: a CR as the type byte
  Bytes line = rig.takeWritten();
  ASSERT_GE(line.size(), 3u);
  EXPECT_EQ(Bytes(line.begin(), line.begin() + 3), (Bytes{ZPAD, ZDLE, ZBIN32}));
  EXPECT_EQ(Bytes(line.begin() + 3, line.begin() + 8), (Bytes{0x0D, ZDLE, 0x58, ZDLE, 0x51}));
  rig.arrive(line);
  const HeaderRead got = rig.frame.ReceiveHeader();
  EXPECT_EQ(got, ZCRC);
  EXPECT_EQ(got.data, h);
}

TEST(SendCancelSequence, TenCansTenBackspacesWrittenAtOnce) {
  for (auto role : {TransferRole::Receiving, TransferRole::Sending}) {
    FrameRig rig(role);
    rig.frame.SendCancelSequence();
    Bytes expected(10, CAN);
    expected.insert(expected.end(), 10, 0x08);
    EXPECT_EQ(rig.port.written, expected);
    EXPECT_EQ(rig.port.writeSizes, std::vector<int>{20});
  }
}

// A trace of the exchange sees every header sent, and every hunt's end with what it read
// and the noise it passed over, failures included.
TEST(HeaderTrace, EveryHeaderSentAndEveryHuntIsTold) {
  FrameRig rig;
  std::vector<std::pair<FrameType, uint32_t>> sent;
  std::vector<HeaderRead> read;
  rig.frame.onHeaderSent = [&](FrameType type, const HeaderData& data) {
    sent.emplace_back(type, data.position());
  };
  rig.frame.onHeaderRead = [&](const HeaderRead& h) { read.push_back(h); };

  rig.frame.SendHexHeader(ZRPOS, HeaderData::Position(1234));
  rig.frame.SendBinaryHeader(ZDATA, HeaderData::Position(1234));
  EXPECT_EQ(sent, (std::vector<std::pair<FrameType, uint32_t>>{{ZRPOS, 1234}, {ZDATA, 1234}}));

  const Bytes headers = rig.takeWritten();
  rig.arrive(bytesOf("noise") + headers);
  EXPECT_EQ(rig.frame.ReceiveHeader(), ZRPOS);
  EXPECT_EQ(rig.frame.ReceiveHeader(), ZDATA);
  rig.arrive(bytesOf("*\x18") + bytesOf("Bzz"));  // a hex header with a bad digit
  EXPECT_EQ(rig.frame.ReceiveHeader().status, ReadStatus::Error);
  EXPECT_EQ(rig.frame.ReceiveHeader().status, ReadStatus::Timeout);  // the line stays quiet

  ASSERT_EQ(read.size(), 4u);
  EXPECT_TRUE(read[0].is(ZRPOS));
  EXPECT_EQ(read[0].position(), 1234u);
  EXPECT_EQ(read[0].noise, 5);
  EXPECT_TRUE(read[1].is(ZDATA));
  EXPECT_EQ(read[1].noise, 1);  // the XON that ends the hex header before it
  EXPECT_TRUE(read[2].damaged);
  EXPECT_EQ(read[3].status, ReadStatus::Timeout);
  EXPECT_EQ(sent.size(), 2u);  // reading sends nothing
}

}  // namespace
}  // namespace kestrel
