// Published values of the two CRCs and the exact bytes of known hex headers.
#include <gtest/gtest.h>

#include <random>

#include "engine/crc.h"
#include "engine/crc32_block.h"
#include "frame_test_rig.h"

namespace kestrel {
namespace {

using namespace zm;
using test::Bytes;
using test::FrameRig;

TEST(CrcVectors, KnownValues) {
  const Bytes check = test::bytesOf("123456789");
  struct Case {
    const char* what;
    Bytes input;
    uint16_t crc16;
  } cases[] = {
      {"check string", check, 0x31C3},
      {"ZACK header 03 01 00 00 00", {0x03, 0x01, 0x00, 0x00, 0x00}, 0x9866},
      {"ZSKIP header 05 00 00 00 00", {0x05, 0x00, 0x00, 0x00, 0x00}, 0x2357},
      {"ZFIN header 08 00 00 00 00", {0x08, 0x00, 0x00, 0x00, 0x00}, 0x022D},
      {"ZRINIT header 01 00 c8 00 23", {0x01, 0x00, 0xC8, 0x00, 0x23}, 0x3106},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t crc = crc::Crc16(c.input.data(), c.input.size());
    EXPECT_EQ(crc, c.crc16);
    // Receiver's check: the covered bytes and the CRC, high byte first, leave 0.
    crc = crc::Crc16Update(crc, uint8_t(c.crc16 >> 8));
    EXPECT_EQ(crc::Crc16Update(crc, uint8_t(c.crc16)), 0);
  }

  uint32_t crc32 = crc::Crc32(check.data(), check.size());
  EXPECT_EQ(crc32, 0xCBF43926u);
  uint32_t reg = crc::kCrc32Initial;
  for (uint8_t b : check) reg = crc::Crc32Update(reg, b);
  for (int i = 0; i < 4; ++i) reg = crc::Crc32Update(reg, uint8_t(crc32 >> (8 * i)));
  EXPECT_EQ(reg, crc::kCrc32Residue);

  // Spot checks of the generated tables against the published ones.
  EXPECT_EQ(crc::kCrc16Table[1], 0x1021);
  EXPECT_EQ(crc::kCrc16Table[255], 0x1EF0);
  EXPECT_EQ(crc::kCrc32Table[1], 0x77073096u);
  EXPECT_EQ(crc::kCrc32Table[255], 0x2D02EF8Du);
}

// The block CRC of the data path (a library's, where the build has it) gives the
// register byte by byte would: every length around its steps, at every alignment,
// from a fresh register and from one in the middle of a stream.
TEST(CrcVectors, BlockCrcIsTheBytewiseOne) {
  std::mt19937 gen(11);
  Bytes data(2200);
  for (uint8_t& b : data) b = uint8_t(gen());
  for (uint32_t start : {crc::kCrc32Initial, 0x12345678u, 0u}) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t length :
           {size_t(0), size_t(1), size_t(15), size_t(63), size_t(64), size_t(65), size_t(127),
            size_t(128), size_t(200), size_t(1023), size_t(1024), size_t(2100)}) {
        uint32_t expected = start;
        for (size_t i = 0; i < length; ++i) expected = crc::Crc32Update(expected, data[offset + i]);
        EXPECT_EQ(crc::Crc32Block(start, data.data() + offset, length), expected)
            << "start " << start << ", offset " << offset << ", length " << length;
      }
    }
  }
  const Bytes check = test::bytesOf("123456789");
  EXPECT_EQ(~crc::Crc32Block(crc::kCrc32Initial, check.data(), check.size()), 0xCBF43926u);
}

TEST(HexHeaderBytes, ExactLineImage) {
  struct Case {
    FrameType type;
    Bytes header;
    std::string digits;
    bool xon;
  } cases[] = {
      {ZRINIT, {0x00, 0xC8, 0x00, 0x23}, "0100c800233106", true},
      {ZRPOS, {0x00, 0x00, 0x00, 0x00}, "0900000000a87c", true},
      {ZACK, {0x01, 0x00, 0x00, 0x00}, "03010000009866", false},
      {ZFIN, {0x00, 0x00, 0x00, 0x00}, "0800000000022d", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FrameLayer::FrameTypeName(c.type));
    FrameRig rig;
    rig.frame.SendHexHeader(c.type,
                            HeaderData{{c.header[0], c.header[1], c.header[2], c.header[3]}});
    Bytes expected = {ZPAD, ZPAD, ZDLE, ZHEX};
    expected.insert(expected.end(), c.digits.begin(), c.digits.end());
    expected.push_back(0x0D);
    expected.push_back(0x0A);
    if (c.xon) expected.push_back(XON);
    EXPECT_EQ(rig.takeWritten(), expected);
  }
}

// Every type byte a header may carry has a name; failed reads have theirs.
TEST(FrameTypeName, NamesAndOutOfRange) {
  struct Case {
    uint8_t type;
    const char* name;
  } cases[] = {{0, "ZRQINIT"}, {9, "ZRPOS"},  {16, "ZCAN"},  {18, "ZCOMMAND"},
               {19, "Zerrfd"}, {20, "xxxxx"}, {21, "xxxxx"}, {0xFF, "xxxxx"}};
  for (const auto& c : cases)
    EXPECT_STREQ(FrameLayer::FrameTypeName(FrameType(c.type)), c.name) << int(c.type);
  EXPECT_STREQ(FrameLayer::ReadStatusName(ReadStatus::Timeout), "TIMEOUT");
  EXPECT_STREQ(FrameLayer::ReadStatusName(ReadStatus::Error), "ERROR");
}

TEST(HeaderPosition, LittleEndianBothWays) {
  const HeaderData data = HeaderData::Position(0x12345678);
  EXPECT_EQ(Bytes(data.bytes.begin(), data.bytes.end()), (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(data.position(), 0x12345678u);
  const HeaderData top{{0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_EQ(top.position(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace kestrel
