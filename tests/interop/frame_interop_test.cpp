// The frame layer against lrzsz over a pseudo-terminal: headers and subpackets that the
// real programs send are decoded, and the ones we send are accepted by them.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/frame_layer.h"
#include "settings/transfer_options.h"
#include "support/frame_results.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace kestrel {
namespace {

using namespace zm;
using test::PtyPartner;
using test::TempDir;

constexpr int kExitWaitMs = 20000;

// One engine side on the partner's line, without the receiver and sender on top.
struct Side {
  Side(SerialPort& port, TransferRole role) {
    session.setRole(role);
    line.attachPort(&port);
    line.Start();
  }
  SessionContext session;
  TransferOptions options;
  LineChannel line{session, options, SystemClock::instance()};
  FrameLayer frame{line, session};

  // The next header; last tells about it afterwards.
  HeaderRead header() { return last = frame.ReceiveHeader(); }
  void sendHex(FrameType type, uint32_t position = 0, uint8_t zf0 = 0) {
    HeaderData data = HeaderData::Position(position);
    if (zf0) data[ZF0] = zf0;
    frame.SendHexHeader(type, data);
  }
  void sendBinary(FrameType type, uint32_t position = 0, uint8_t zf0 = 0) {
    HeaderData data = HeaderData::Position(position);
    if (zf0) data[ZF0] = zf0;
    frame.SendBinaryHeader(type, data);
  }
  HeaderRead last;
};

std::string randomBytes(size_t n, unsigned seed) {
  std::string s = test::randomBytes(n, seed);
  // Every byte value, and the sequences the escaping cares about, at least once.
  for (int i = 0; i < 256 && size_t(i) < n; ++i) s[i] = static_cast<char>(i);
  if (n > 300) s.replace(256, 6, "@\r\xC0\r\x18\x18");
  return s;
}

TEST(FrameInterop, FirstHeaderOfSzIsZrqinit) {
  TempDir dir;
  test::writeFile(dir.file("hello.txt"), "hello\n");
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner sz({"sz", "hello.txt"}, dir.path());
  ASSERT_TRUE(sz.started()) << sz.error();
  Side side(sz.port(), TransferRole::Receiving);

  EXPECT_EQ(side.header(), ZRQINIT) << sz.log();
  EXPECT_EQ(side.last.encoding, HeaderEncoding::Hex);
  EXPECT_TRUE(side.frame.zmodemSeen());

  side.frame.SendCancelSequence();
  EXPECT_NE(sz.wait(kExitWaitMs), PtyPartner::kStillRunning);
}

TEST(FrameInterop, RzAnswersZrqinitWithItsFlagsAndBufferLength) {
  struct Case {
    std::vector<std::string> argv;
    uint8_t flags;
  } cases[] = {
      {{"rz", "-b"}, CANFDX | CANOVIO | CANFC32},
      {{"rz", "-b", "-e"}, CANFDX | CANOVIO | CANFC32 | ESCCTL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    TempDir dir;
    KESTREL_SKIP_WITHOUT_LRZSZ();
    PtyPartner rz(c.argv, dir.path());
    ASSERT_TRUE(rz.started()) << rz.error();
    Side side(rz.port(), TransferRole::Receiving);

    // rz announces itself once on start; the answer to our ZRQINIT is the next one.
    ASSERT_EQ(side.header(), ZRINIT) << rz.log();
    side.sendHex(ZRQINIT);
    ASSERT_EQ(side.header(), ZRINIT) << rz.log();
    EXPECT_EQ(side.last.data[ZF0], c.flags);
    // ZP0/ZP1: the receive buffer length; 0 means rz takes a full-speed stream.
    EXPECT_EQ(side.last.data[ZP0], 0);
    EXPECT_EQ(side.last.data[ZP1], 0);

    side.frame.SendCancelSequence();
    EXPECT_NE(rz.wait(kExitWaitMs), PtyPartner::kStillRunning);
  }
}

// A whole file sent to rz with nothing but frame-layer headers and subpackets: rz must
// accept the ZFILE header and its information block (answering ZRPOS), the data
// subpackets (the file arrives intact) and the end of the session.
TEST(FrameInterop, RzAcceptsBinaryHeadersAndSubpacketsWithEitherCrc) {
  for (bool crc32 : {true, false}) {
    SCOPED_TRACE(crc32 ? "CRC-32" : "CRC-16");
    TempDir dir;
    KESTREL_SKIP_WITHOUT_LRZSZ();
    PtyPartner rz({"rz", "-b"}, dir.path());
    ASSERT_TRUE(rz.started()) << rz.error();
    Side side(rz.port(), TransferRole::Sending);
    side.frame.SetSendCrc32(crc32);

    ASSERT_EQ(side.header(), ZRINIT) << rz.log();

    const std::string contents = randomBytes(5000, crc32 ? 1 : 2);
    std::string info = "data.bin";
    info += '\0';
    info += std::to_string(contents.size()) + " 0 100644";
    info += '\0';
    side.sendBinary(ZFILE, 0, ZCBIN);
    side.frame.SendDataSubpacket(reinterpret_cast<const uint8_t*>(info.data()), int(info.size()),
                                 FrameEnd::CrcW);
    ASSERT_EQ(side.header(), ZRPOS) << rz.log();
    EXPECT_EQ(side.last.position(), 0u);

    side.sendBinary(ZDATA, 0);
    const auto* data = reinterpret_cast<const uint8_t*>(contents.data());
    for (size_t at = 0; at < contents.size(); at += 1024) {
      int n = int(std::min<size_t>(1024, contents.size() - at));
      bool last = at + n == contents.size();
      side.frame.SendDataSubpacket(data + at, n, last ? FrameEnd::CrcE : FrameEnd::CrcG);
    }
    side.sendBinary(ZEOF, uint32_t(contents.size()));
    ASSERT_EQ(side.header(), ZRINIT) << rz.log();

    side.sendHex(ZFIN);
    ASSERT_EQ(side.header(), ZFIN) << rz.log();
    side.line.QueueByte('O');
    side.line.QueueByte('O');
    side.line.FlushOutput();

    EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
    EXPECT_EQ(test::readFile(dir.file("data.bin")), contents);
  }
}

// The other direction: a file from sz, read with nothing but frame-layer headers and
// subpackets, arrives intact, with sz escaping as usual or escaping every control byte.
TEST(FrameInterop, SzFileDecodesThroughHeadersAndSubpackets) {
  for (bool escapeAll : {false, true}) {
    SCOPED_TRACE(escapeAll ? "ESCCTL" : "default escaping");
    TempDir dir;
    const std::string contents = randomBytes(200000, escapeAll ? 3 : 4);
    test::writeFile(dir.file("data.bin"), contents);
    KESTREL_SKIP_WITHOUT_LRZSZ();
    PtyPartner sz({"sz", "-b", "data.bin"}, dir.path());
    ASSERT_TRUE(sz.started()) << sz.error();
    Side side(sz.port(), TransferRole::Receiving);
    side.frame.SetEscapeAllControl(escapeAll);

    std::string name, received;
    std::vector<uint8_t> buf(1025);
    auto subpacket = [&] { return side.frame.ReceiveDataSubpacket(buf.data(), 1024); };
    bool finished = false;
    for (int frames = 0; !finished && frames < 1000; ++frames) {
      const HeaderRead h = side.header();
      ASSERT_EQ(h.status, ReadStatus::Ok) << h << "\n" << sz.log();
      switch (h.type) {
        case ZRQINIT:
          side.sendHex(ZRINIT, 0, CANFDX | CANOVIO | CANFC32 | (escapeAll ? ESCCTL : 0));
          break;
        case ZSINIT:
          ASSERT_EQ(subpacket(), FrameEnd::CrcW) << sz.log();
          side.sendHex(ZACK);
          break;
        case ZFILE:
          EXPECT_EQ(h.encoding, HeaderEncoding::Bin32);  // we offered CRC-32
          ASSERT_EQ(subpacket(), FrameEnd::CrcW) << sz.log();
          name.assign(reinterpret_cast<const char*>(buf.data()));
          side.sendHex(ZRPOS, 0);
          break;
        case ZDATA: {
          ASSERT_EQ(h.position(), received.size());
          SubpacketRead end;
          do {
            end = subpacket();
            ASSERT_TRUE(end.ok()) << end << "\n" << sz.log();
            received.append(reinterpret_cast<const char*>(buf.data()), end.count);
            if (end.end == FrameEnd::CrcQ || end.end == FrameEnd::CrcW)
              side.sendHex(ZACK, uint32_t(received.size()));
          } while (end.end == FrameEnd::CrcG || end.end == FrameEnd::CrcQ);
          break;
        }
        case ZEOF:
          EXPECT_EQ(h.position(), received.size());
          side.sendHex(ZRINIT, 0, CANFDX | CANOVIO | CANFC32 | (escapeAll ? ESCCTL : 0));
          break;
        case ZFIN:
          // sz of lrzsz 0.12.21 ends here without the "OO" some senders add.
          side.sendHex(ZFIN);
          finished = true;
          break;
        default: FAIL() << "unexpected " << FrameLayer::FrameTypeName(h.type) << "\n" << sz.log();
      }
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(name, "data.bin");
    EXPECT_TRUE(received == contents) << received.size() << " of " << contents.size() << " bytes";
    EXPECT_EQ(sz.wait(kExitWaitMs), 0) << sz.log();
  }
}

}  // namespace
}  // namespace kestrel
