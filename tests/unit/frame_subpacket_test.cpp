// Data subpackets: length limit, CRC choice following the last header, failures, and
// hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/crc.h"

#include "frame_test_rig.h"
#include "support/frame_results.h"

namespace kestrel {
namespace {

using namespace zm;
using test::Bytes;
using test::FrameRig;
using test::operator+;

// The line image of one subpacket as the sending side produces it.
Bytes subpacket(const Bytes& data, uint8_t frameEnd, bool crc32, bool escapeAll = false) {
  FrameRig rig(TransferRole::Sending);
  rig.frame.AssumeSentCrc32(crc32);
  rig.frame.SetEscapeAllControl(escapeAll);
  rig.frame.SendDataSubpacket(data.data(), int(data.size()), static_cast<FrameEnd>(frameEnd));
  return rig.takeWritten();
}

// A receive buffer of length + 1 bytes with guard bytes on both sides.
struct GuardedBuffer {
  explicit GuardedBuffer(int length) : bytes(length + 1 + 2 * kGuard, kFill), length(length) {}
  uint8_t* data() { return bytes.data() + kGuard; }
  bool guardsIntact() const {
    for (int i = 0; i < kGuard; ++i)
      if (bytes[i] != kFill || bytes[bytes.size() - 1 - i] != kFill) return false;
    return true;
  }
  static constexpr int kGuard = 16;
  static constexpr uint8_t kFill = 0xA5;
  Bytes bytes;
  int length;
};

TEST(ReceiveDataSubpacket, RoundTripWithEachFrameEndAndCrc) {
  Bytes data;
  for (int i = 0; i < 1024; ++i) data.push_back(uint8_t(i * 7 + (i >> 8)));
  for (bool crc32 : {false, true}) {
    for (bool escapeAll : {false, true}) {
      for (uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
        SCOPED_TRACE(testing::Message()
                     << "crc32 " << crc32 << " escapeAll " << escapeAll << " end " << end);
        FrameRig rig;
        // The subpacket straddles the ring's end: the bulk path must follow the wrap.
        rig.placeEmptyRingAt(LineChannel::kRingSize - 300 - int(end));
        rig.frame.AssumeHeaderEncoding(crc32 ? HeaderEncoding::Bin32 : HeaderEncoding::Bin16);
        rig.frame.SetEscapeAllControl(escapeAll);
        rig.arrive(subpacket(data, end, crc32, escapeAll));
        GuardedBuffer buf(1024);
        const SubpacketRead got = rig.frame.ReceiveDataSubpacket(buf.data(), 1024);
        EXPECT_EQ(got, static_cast<FrameEnd>(end));
        ASSERT_EQ(got.count, 1024);
        EXPECT_EQ(Bytes(buf.data(), buf.data() + 1024), data);
        // Only ZCRCW is followed by XON, which the next read skips.
        EXPECT_EQ(rig.line.Available(), end == ZCRCW ? 1 : 0);
        EXPECT_EQ(rig.frame.ReadUnescapedByte().status, ReadStatus::Timeout);
        EXPECT_TRUE(rig.shown().empty());
      }
    }
  }
}

// Bytes the line may insert into a subpacket: flow control always, and any unescaped
// control byte when all control bytes are escaped; neither is stored nor in the CRC.
TEST(ReceiveDataSubpacket, InsertedBytesAreDropped) {
  const Bytes data = test::bytesOf("abcdefgh");
  for (bool escapeAll : {false, true}) {
    SCOPED_TRACE(escapeAll);
    Bytes line = subpacket(data, ZCRCE, true, escapeAll);
    line.insert(line.begin() + 6, {0x11, 0x93});
    if (escapeAll) line.insert(line.begin() + 2, {0x05, 0x0D, 0x8A});
    FrameRig rig;
    rig.frame.SetEscapeAllControl(escapeAll);
    rig.frame.AssumeHeaderEncoding(HeaderEncoding::Bin32);
    rig.arrive(line);
    uint8_t buf[16];
    const SubpacketRead got = rig.frame.ReceiveDataSubpacket(buf, 15);
    EXPECT_EQ(got, FrameEnd::CrcE);
    EXPECT_EQ(Bytes(buf, buf + got.count), data);
  }
}

// Plain bytes go on in runs (sixteen looked at in one step where the machine allows),
// and an escaped byte whose two bytes are both in the ring goes with the run before it.
// Each run must end exactly at a byte to drop or to unescape, wherever in a step it
// lies, and must not end at 0x98, which a sender may leave unescaped and is data; an
// escape split by the ring's end is taken the slow way.
TEST(ReceiveDataSubpacket, RunsEndAtEveryByteToDropOrUnescapeAndNowhereElse) {
  Bytes data;
  for (int i = 0; i < 64; ++i) data.push_back(uint8_t('A' + i % 26));
  enum class Kind { FlowControl, Raw98, Escaped };
  for (const int at : {0, 1, 15, 16, 17, 31, 32, 47, 62, 63}) {
    for (const Kind kind : {Kind::FlowControl, Kind::Raw98, Kind::Escaped}) {
      for (const bool wrapAtIt : {false, true}) {
        SCOPED_TRACE(testing::Message() << "at " << at << " kind " << int(kind)
                                        << (wrapAtIt ? ", the ring's end there" : ""));
        Bytes sent = data;
        if (kind == Kind::Raw98) sent[size_t(at)] = 0x98;
        // ZDLE itself, XON, a DEL and 0xFF (ZRUB0, ZRUB1): each sent escaped.
        if (kind == Kind::Escaped) {
          const uint8_t escapedBytes[] = {ZDLE, 0x11, 0x7F, 0xFF};
          sent[size_t(at)] = escapedBytes[at % 4];
        }
        Bytes line = subpacket(sent, ZCRCE, true);
        if (kind == Kind::FlowControl) line.insert(line.begin() + at, {0x11, 0x13, 0x91});
        if (kind == Kind::Raw98 && line[size_t(at)] == ZDLE) {
          // Unescaped, whatever our own sending side does with it.
          line.erase(line.begin() + at);
          line[size_t(at)] = 0x98;
        }
        FrameRig rig;
        // The ring ends after the byte at `at` (between ZDLE and its byte, for an escape).
        if (wrapAtIt) rig.placeEmptyRingAt(LineChannel::kRingSize - at - 1);
        rig.frame.AssumeHeaderEncoding(HeaderEncoding::Bin32);
        rig.arrive(line);
        GuardedBuffer buf(64);
        const SubpacketRead got = rig.frame.ReceiveDataSubpacket(buf.data(), 64);
        EXPECT_EQ(got, FrameEnd::CrcE);
        EXPECT_EQ(Bytes(buf.data(), buf.data() + got.count), sent);
        EXPECT_TRUE(buf.guardsIntact());
      }
    }
  }
}

TEST(ReceiveDataSubpacket, LengthLimitIsLengthPlusOne) {
  const int length = 8;
  struct Case {
    int dataBytes;
    ExpectedSubpacket result;
  } cases[] = {{0, FrameEnd::CrcE},
               {length, FrameEnd::CrcE},
               {length + 1, FrameEnd::CrcE},
               {length + 2, ReadStatus::Error}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataBytes);
    FrameRig rig;
    Bytes data(c.dataBytes, 0x5A);
    rig.arrive(subpacket(data, ZCRCE, false));
    GuardedBuffer buf(length);
    const SubpacketRead got = rig.frame.ReceiveDataSubpacket(buf.data(), length);
    EXPECT_EQ(got, c.result);
    EXPECT_TRUE(buf.guardsIntact());
    if (c.result.status == ReadStatus::Error) {
      EXPECT_EQ(rig.shown(), std::vector<std::string>{"Subpacket length error"});
      EXPECT_EQ(got.count, 0);
    } else {
      EXPECT_EQ(got.count, c.dataBytes);
    }
  }
}

// The CRC of received subpackets follows the kind of the last header read; the CRC of
// sent subpackets follows the last header sent.
TEST(Subpackets, CrcFollowsTheLastHeader) {
  FrameRig sender(TransferRole::Sending);
  FrameRig receiver;
  sender.frame.SetSendCrc32(true);
  const Bytes data = test::bytesOf("subpacket data");
  const HeaderData h;
  auto exchange = [&](bool binary) {
    if (binary) {
      sender.frame.SendBinaryHeader(ZDATA, h);
    } else {
      sender.frame.SendHexHeader(ZDATA, h);
    }
    sender.frame.SendDataSubpacket(data.data(), int(data.size()), FrameEnd::CrcE);
    Bytes line = sender.takeWritten();
    receiver.arrive(line);
    EXPECT_EQ(receiver.frame.ReceiveHeader(), ZDATA);
    uint8_t buf[64];
    const SubpacketRead got = receiver.frame.ReceiveDataSubpacket(buf, 63);
    EXPECT_EQ(got, FrameEnd::CrcE);
    EXPECT_EQ(Bytes(buf, buf + got.count), data);
    return line;
  };
  Bytes line = exchange(true);
  EXPECT_TRUE(sender.frame.crc32InUse());
  EXPECT_EQ(receiver.frame.lastHeaderEncoding(), HeaderEncoding::Bin32);
  EXPECT_EQ(line.size(), 2 + 1 + 5 + 4 + data.size() + 2 + 4);
  line = exchange(false);
  EXPECT_FALSE(sender.frame.crc32InUse());
  EXPECT_EQ(receiver.frame.lastHeaderEncoding(), HeaderEncoding::Hex);
  EXPECT_EQ(line.size(), 21 + data.size() + 2 + 2);
  exchange(true);

  // A CRC-32 subpacket after a hex header is checked as CRC-16, and fails.
  receiver.arrive(subpacket(data, ZCRCE, true));
  receiver.frame.AssumeHeaderEncoding(HeaderEncoding::Hex);
  uint8_t buf[64];
  EXPECT_EQ(receiver.frame.ReceiveDataSubpacket(buf, 63), ReadStatus::Error);
  EXPECT_EQ(receiver.shown(), std::vector<std::string>{"CRC error"});
}

TEST(ReceiveDataSubpacket, Failures) {
  const Bytes data = test::bytesOf("0123456789");
  Bytes badCrc = subpacket(data, ZCRCG, false);
  badCrc[3] ^= 0x01;
  Bytes truncated = subpacket(data, ZCRCG, false);
  truncated.resize(truncated.size() - 1);
  Bytes endAmongCrc = test::bytesOf("01") + Bytes{ZDLE, ZCRCG, 0x00, ZDLE, ZCRCE};
  struct Case {
    const char* what;
    Bytes line;
    ExpectedSubpacket result;
    const char* shown;
  } cases[] = {
      {"bad CRC", badCrc, ReadStatus::Error, "CRC error"},
      {"cancel", test::bytesOf("012") + Bytes{ZDLE, CAN, CAN, CAN, CAN}, ReadStatus::Cancelled,
       "Cancel"},
      // A subpacket that has begun and stops: its end was lost, and the sender waits.
      {"quiet in the data", test::bytesOf("012"), ReadStatus::Error, "Subpacket cut short"},
      {"quiet in the CRC", truncated, ReadStatus::Error, "Subpacket cut short"},
      {"bad escape", test::bytesOf("01") + Bytes{ZDLE, 0x25}, ReadStatus::Error, "Subpacket error"},
      // The second frame end restarts the CRC bytes; the CRC cannot match.
      {"frame end among the CRC bytes", endAmongCrc, ReadStatus::Error, "Subpacket cut short"},
      {"nothing at all", Bytes{}, ReadStatus::Timeout, "TIMEOUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    rig.arrive(c.line);
    GuardedBuffer buf(32);
    EXPECT_EQ(rig.frame.ReceiveDataSubpacket(buf.data(), 32), c.result);
    EXPECT_EQ(rig.shown(), std::vector<std::string>{c.shown});
    EXPECT_TRUE(buf.guardsIntact());
  }
}

// The first byte of a subpacket may be slow to come (a sender reading its file); once it
// has begun, the rest is due with it, and a longer pause inside it cuts it short.
TEST(ReceiveDataSubpacket, PauseInsideASubpacket) {
  const Bytes whole = subpacket(test::bytesOf("0123456789"), ZCRCW, false);
  const Bytes first(whole.begin(), whole.begin() + 4), rest(whole.begin() + 4, whole.end());
  struct Case {
    const char* what;
    uint64_t firstAfterMs, pauseMs;
    ExpectedSubpacket result;
  } cases[] = {
      {"a slow first byte", 2000, 0, FrameEnd::CrcW},
      {"a short pause inside", 0, 100, FrameEnd::CrcW},
      {"a long pause inside", 0, 1000, ReadStatus::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    rig.arriveAfter(c.firstAfterMs, first);
    rig.arriveAfter(c.firstAfterMs + c.pauseMs, rest);
    GuardedBuffer buf(32);
    EXPECT_EQ(rig.frame.ReceiveDataSubpacket(buf.data(), 32), c.result);
  }
}

TEST(SendDataSubpacket, XonAfterZcrcwOnlyAndFlushEach) {
  for (uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
    FrameRig rig(TransferRole::Sending);
    const Bytes data = test::bytesOf("abc");
    rig.frame.SendDataSubpacket(data.data(), 3, static_cast<FrameEnd>(end));
    Bytes expected = {'a', 'b', 'c', ZDLE, end};
    uint16_t crc = 0;
    for (uint8_t b : Bytes{'a', 'b', 'c', end}) {
      crc ^= uint16_t(b << 8);
      for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    expected.push_back(uint8_t(crc >> 8));
    expected.push_back(uint8_t(crc));
    if (end == ZCRCW) expected.push_back(XON);
    // No CRC byte here needs escaping for these inputs; the check below would see it.
    EXPECT_EQ(rig.port.written, expected) << int(end);
    EXPECT_EQ(rig.port.writeSizes.size(), 1u);
    EXPECT_EQ(rig.line.outputPending(), 0);
  }
}

// The data path hands runs of plain bytes on in one piece; the line must be the same as
// byte by byte, "@" CR included, whatever the byte before the subpacket was.
TEST(SendDataSubpacket, EscapesDataAsSendEscapedByteDoes) {
  Bytes data;
  for (int a = 0; a < 256; ++a)
    for (int b : {a, 0x0D, 0x8D, 0x40, 0xC0, 0x41}) {
      data.push_back(uint8_t(a));
      data.push_back(uint8_t(b));
    }
  // Long plain runs with "@" CR, CR alone, a byte always escaped and one that only looks
  // like one (0x98) at every place of a sixteen-byte step, and random data, whose runs
  // are mostly plain; and steps in which every byte is escaped.
  Bytes runs;
  for (int offset = 0; offset < 33; ++offset)
    for (const Bytes& tail :
         {Bytes{0x40, 0x0D}, Bytes{0xC0, 0x8D}, Bytes{0x0D}, Bytes{ZDLE}, Bytes{0x98, 0x93}}) {
      runs.insert(runs.end(), size_t(offset), 0x41);
      runs.insert(runs.end(), tail.begin(), tail.end());
    }
  std::mt19937 gen(7);
  Bytes random(3001);
  for (uint8_t& b : random) b = uint8_t(gen());
  for (bool escapeAll : {false, true}) {
    for (uint8_t before : {0x41, 0x40}) {
      for (const Bytes& d :
           {data, Bytes{0x0D, 0x41}, Bytes{0x0D}, runs, random, Bytes(50, 0x11), Bytes(50, 0x93)}) {
        FrameRig bytewise(TransferRole::Sending), packet(TransferRole::Sending);
        for (FrameRig* rig : {&bytewise, &packet}) {
          rig->frame.SetEscapeAllControl(escapeAll);
          rig->frame.SendEscapedByte(before);
          rig->line.FlushOutput();
          rig->port.clear();
        }
        for (uint8_t b : d) bytewise.frame.SendEscapedByte(b);
        bytewise.line.FlushOutput();
        packet.frame.SendDataSubpacket(d.data(), int(d.size()), FrameEnd::CrcG);
        Bytes expected = bytewise.takeWritten();
        Bytes line = packet.takeWritten();
        ASSERT_GE(line.size(), expected.size());
        EXPECT_EQ(Bytes(line.begin(), line.begin() + expected.size()), expected);
        EXPECT_EQ(line[expected.size()], ZDLE);
      }
    }
  }
}

// lastSent carries over from the data to the CRC bytes: after data ending in "@", a CRC
// whose first byte is CR sends it escaped (the plain ZDLE and frame end between them do
// not count as sent bytes for the rule).
TEST(SendDataSubpacket, CrcByteAfterAtIsEscaped) {
  Bytes data;
  for (int x = 0; x < 65536 && data.empty(); ++x) {
    Bytes candidate = {uint8_t(x), uint8_t(x >> 8), 0x40};
    uint16_t crc = crc::Crc16(candidate.data(), candidate.size());
    if ((crc::Crc16Update(crc, ZCRCG) >> 8 & 0x7F) == 0x0D) data = candidate;
  }
  ASSERT_FALSE(data.empty());
  FrameRig rig(TransferRole::Sending);
  rig.frame.SendDataSubpacket(data.data(), int(data.size()), FrameEnd::CrcG);
  Bytes line = rig.takeWritten();
  const Bytes frameEnd = {ZDLE, ZCRCG};
  auto at = std::search(line.begin(), line.end(), frameEnd.begin(), frameEnd.end());
  ASSERT_LE(at - line.begin() + 4, line.end() - line.begin());
  EXPECT_EQ(at[-1], 0x40);
  EXPECT_EQ(at[2], ZDLE);  // the CRC's CR, escaped
  EXPECT_EQ(at[3] & 0x7F, 0x4D);
  rig.arrive(line);
  rig.frame.AssumeHeaderEncoding(HeaderEncoding::Bin16);
  uint8_t buf[8];
  EXPECT_EQ(rig.frame.ReceiveDataSubpacket(buf, 7), FrameEnd::CrcG);
}

TEST(SendDataSubpacket, SendingSideChecksCancelFirst) {
  FrameRig rig(TransferRole::Sending);
  rig.session.requestCancel(TransferRole::Sending);
  const uint8_t data[1] = {1};
  EXPECT_THROW(rig.frame.SendDataSubpacket(data, 1, FrameEnd::CrcG), TransferCancelled);
  EXPECT_TRUE(rig.port.written.empty());
}

// Line noise, cut-off frames and CAN storms: every result is one of the documented
// codes, nothing is written outside the buffer, and a hunt always ends.
TEST(FrameLayerBadInput, RandomBytesAndStorms) {
  std::mt19937 gen(20261212);
  auto randomLine = [&](size_t n, int bias) {
    Bytes b(n);
    for (auto& x : b) {
      int r = int(gen() % 256);
      // Bias towards the bytes the parser cares about.
      static const uint8_t special[] = {ZPAD,  ZDLE,  ZBIN, ZHEX, ZBIN32, ZCRCE,
                                        ZCRCW, ZRUB0, 0x11, 0x0D, '0',    'a'};
      x = (r < bias) ? special[gen() % sizeof special] : uint8_t(gen());
    }
    return b;
  };
  auto isHeaderResult = [](const HeaderRead& r) {
    return r.status == ReadStatus::Ok || r.status == ReadStatus::Error ||
           r.status == ReadStatus::Timeout || r.status == ReadStatus::Cancelled;
  };
  auto isSubpacketResult = [](const SubpacketRead& r) {
    if (r.status != ReadStatus::Ok)
      return r.status == ReadStatus::Error || r.status == ReadStatus::Timeout ||
             r.status == ReadStatus::Cancelled;
    return static_cast<int>(r.end) >= ZCRCE && static_cast<int>(r.end) <= ZCRCW;
  };
  for (int round = 0; round < 200; ++round) {
    FrameRig rig;
    rig.frame.SetEscapeAllControl(round % 3 == 0);
    rig.frame.AssumeHeaderEncoding(round % 2 ? HeaderEncoding::Bin32 : HeaderEncoding::Bin16);
    rig.arrive(randomLine(4000, 128));
    GuardedBuffer buf(64);
    for (int calls = 0; calls < 10000 && rig.line.Available() > 0; ++calls) {
      const HeaderRead h = rig.frame.ReceiveHeader(FrameLayer::NoiseEcho::All);
      ASSERT_TRUE(isHeaderResult(h)) << h;
      const SubpacketRead r = rig.frame.ReceiveDataSubpacket(buf.data(), 64);
      ASSERT_TRUE(isSubpacketResult(r)) << r;
      ASSERT_LE(r.count, 65);
      ASSERT_TRUE(buf.guardsIntact());
    }
    ASSERT_EQ(rig.line.Available(), 0);
  }

  // Every cut of a valid header and subpacket ends in no header: a header or a
  // subpacket cut short is a damaged one (Error); a subpacket of which nothing came, a
  // timeout.
  Bytes frame = subpacket(Bytes(40, 0x18), ZCRCW, true);
  size_t headerSize = 0;
  {
    FrameRig sender;
    sender.frame.SetSendCrc32(true);
    sender.frame.SendBinaryHeader(ZDATA, HeaderData{{0x18, 0x18, 0x18, 0x18}});
    Bytes header = sender.takeWritten();
    headerSize = header.size();
    frame.insert(frame.begin(), header.begin(), header.end());
  }
  for (size_t cut = 1; cut + 1 < frame.size(); ++cut) {
    FrameRig rig;
    rig.arrive(Bytes(frame.begin(), frame.begin() + cut));
    const HeaderRead h = rig.frame.ReceiveHeader();
    ReadStatus status = h.status;
    EXPECT_FALSE(h.status == ReadStatus::Ok && h.type != ZDATA) << cut;
    if (h.is(ZDATA)) {
      GuardedBuffer buf(64);
      status = rig.frame.ReceiveDataSubpacket(buf.data(), 64).status;
      EXPECT_TRUE(buf.guardsIntact());
    }
    // Nothing of the subpacket is its first byte's ZDLE alone, too.
    const bool nothingOfIt = cut == headerSize || cut == headerSize + 1;
    EXPECT_EQ(status, nothingOfIt ? ReadStatus::Timeout : ReadStatus::Error) << cut;
  }

  // A CAN storm cancels the hunt and any subpacket.
  FrameRig rig;
  rig.arrive(Bytes(2000, CAN));
  EXPECT_EQ(rig.frame.ReceiveHeader(), ZCAN);
  GuardedBuffer buf(16);
  const SubpacketRead r = rig.frame.ReceiveDataSubpacket(buf.data(), 16);
  EXPECT_EQ(r, ReadStatus::Cancelled);
  EXPECT_EQ(r.count, 0);
}

}  // namespace
}  // namespace kestrel
