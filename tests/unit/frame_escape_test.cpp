// ZDLE escaping in both directions, and the byte readers of headers.
#include <gtest/gtest.h>

#include <ostream>

#include "frame_test_rig.h"
#include "support/frame_results.h"

namespace kestrel::zm {
// Printing a ByteRead lets gtest show a failing table entry as a status, a frame end or a byte; it
// sits in kestrel::zm beside ByteRead so that argument-dependent lookup finds it.
inline std::ostream& operator<<(std::ostream& os, const ByteRead& r) {
  if (r.status != ReadStatus::Ok) return os << r.status;
  // A frame end carries the wire byte that followed ZDLE, so it is cast to FrameEnd to print its
  // name.
  if (r.frameEnd) return os << static_cast<FrameEnd>(r.value);
  return os << "byte " << int(r.value);
}
}  // namespace kestrel::zm

namespace kestrel {
namespace {

using namespace zm;
using test::Bytes;
using test::FrameRig;

// The byte decoders' results, short for the tables below: a byte, a frame end, and the
// failures.
constexpr ByteRead B(uint8_t b) { return ByteRead::Byte(b); }
constexpr ByteRead End(uint8_t wire) { return ByteRead::End(wire); }
// T doubles as the stop mark in the unescape tables: reading ends at the first timeout.
constexpr ByteRead T = ByteRead::Failed(ReadStatus::Timeout);
constexpr ByteRead E = ByteRead::Failed(ReadStatus::Error);
constexpr ByteRead X = ByteRead::Failed(ReadStatus::Cancelled);

// By default only ZDLE, DLE, XON and XOFF (with or without bit 7) are escaped, as ZDLE and the
// byte XOR 0x40, e.g. 0x18 -> 0x58 and 0x90 -> 0xD0. A CR is escaped only when the byte last put
// on the line was '@' (0x40 or 0xC0). In {0x40, 0x0D, 0x0D} the first CR goes out as 0x4D, so the
// second follows 0x4D and stays plain. An escaped NUL goes out as 0x40, so a CR after it is
// escaped.
TEST(SendEscapedByte, EscapeRules) {
  struct Case {
    const char* what;
    bool escapeAll;
    Bytes in;
    Bytes line;
  } cases[] = {
      {"ZDLE", false, {0x18}, {ZDLE, 0x58}},
      {"flow control and DLE",
       false,
       {0x10, 0x11, 0x13, 0x90, 0x91, 0x93},
       {ZDLE, 0x50, ZDLE, 0x51, ZDLE, 0x53, ZDLE, 0xD0, ZDLE, 0xD1, ZDLE, 0xD3}},
      {"DEL and 0xFF plain", false, {0x7F, 0xFF}, {0x7F, 0xFF}},
      {"other control bytes plain",
       false,
       {0x00, 0x05, 0x1B, 0x80, 0x98},
       {0x00, 0x05, 0x1B, 0x80, 0x98}},
      {"CR plain after other bytes", false, {0x41, 0x0D, 0x0D, 0x8D}, {0x41, 0x0D, 0x0D, 0x8D}},
      {"CR escaped after @", false, {0x40, 0x0D}, {0x40, ZDLE, 0x4D}},
      {"CR escaped after 0xC0", false, {0xC0, 0x8D}, {0xC0, ZDLE, 0xCD}},
      {"CR after an escaped CR", false, {0x40, 0x0D, 0x0D}, {0x40, ZDLE, 0x4D, 0x0D}},
      {"CR after ZDLE-escaped NUL (sent as 0x40)", true, {0x00, 0x0D}, {ZDLE, 0x40, ZDLE, 0x4D}},
      {"all control escaped",
       true,
       {0x00, 0x05, 0x1F, 0x80, 0x9F, 0x0D, 0x8D},
       {ZDLE, 0x40, ZDLE, 0x45, ZDLE, 0x5F, ZDLE, 0xC0, ZDLE, 0xDF, ZDLE, 0x4D, ZDLE, 0xCD}},
      {"printable and DEL plain when escaping all",
       true,
       {0x20, 0x41, 0x7F, 0xA0, 0xFF},
       {0x20, 0x41, 0x7F, 0xA0, 0xFF}},
  };
  // Both roles run every case because their output paths differ; FlushOutput moves whatever the
  // line still buffers to the port before takeWritten.
  for (auto role : {TransferRole::Receiving, TransferRole::Sending}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      FrameRig rig(role);
      rig.frame.SetEscapeAllControl(c.escapeAll);
      for (uint8_t b : c.in) rig.frame.SendEscapedByte(b);
      rig.line.FlushOutput();
      EXPECT_EQ(rig.takeWritten(), c.line);
      // lastSentByte is the last byte on the line, the one the CR rule looks back at on the next
      // call.
      EXPECT_EQ(rig.frame.lastSentByte(), c.line.back());
    }
  }
}

// ZDLE X decodes to X XOR 0x40, and flow control is dropped, even inside an escape. CANs after
// ZDLE are counted: four more (five with ZDLE) cancel. Fewer are passed over, so ZDLE CAN CAN 0x41
// yields 0x01. A bad escape gives one error and the next byte reads normally. With escapeAll set,
// a bare control byte is noise and skipped.
TEST(ReadUnescapedByte, UnescapeRules) {
  struct Case {
    const char* what;
    bool escapeAll;
    Bytes line;
    std::vector<ByteRead> results;  // read up to the first timeout
  } cases[] = {
      {"plain bytes", false, {0x41, 0x00, 0x7F, 0xFF}, {B(0x41), B(0x00), B(0x7F), B(0xFF), T}},
      {"flow control dropped", false, {0x11, 0x13, 0x91, 0x93, 0x42}, {B(0x42), T}},
      {"escaped bytes",
       false,
       {ZDLE, 0x58, ZDLE, 0x4D, ZDLE, 0xD1},
       {B(0x18), B(0x0D), B(0x91), T}},
      {"ZRUB0 and ZRUB1", false, {ZDLE, ZRUB0, ZDLE, ZRUB1}, {B(0x7F), B(0xFF), T}},
      {"frame ends",
       false,
       {ZDLE, ZCRCE, ZDLE, ZCRCG, ZDLE, ZCRCQ, ZDLE, ZCRCW},
       {End(ZCRCE), End(ZCRCG), End(ZCRCQ), End(ZCRCW), T}},
      {"five CANs cancel", false, {ZDLE, CAN, CAN, CAN, CAN, 0x41}, {X, B(0x41), T}},
      {"fewer CANs then a byte", false, {ZDLE, CAN, CAN, 0x41}, {B(0x01), T}},
      {"flow control after ZDLE skipped", false, {ZDLE, 0x11, 0x93, 0x58}, {B(0x18), T}},
      {"bad escape", false, {ZDLE, 0x20, 0x41}, {E, B(0x41), T}},
      {"bad escape with bit 7", false, {ZDLE, 0xE0}, {E, T}},
      {"timeout inside an escape", false, {ZDLE}, {T}},
      {"timeout among CANs", false, {ZDLE, CAN, CAN}, {T}},
      {"unescaped control ignored", true, {0x05, 0x41, 0x0D, 0x80, 0x42}, {B(0x41), B(0x42), T}},
      {"unescaped control kept", false, {0x05, 0x0D}, {B(0x05), B(0x0D), T}},
      {"control after ZDLE skipped", true, {ZDLE, 0x0A, 0x45}, {B(0x05), T}},
  };
  // Reads stop at the first timeout or after as many reads as the table lists, so a decoder that
  // never times out still ends the case; an extra byte shows as a missing T.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRig rig;
    rig.frame.SetEscapeAllControl(c.escapeAll);
    rig.arrive(c.line);
    std::vector<ByteRead> got;
    for (size_t i = 0; i < c.results.size(); ++i) {
      got.push_back(rig.frame.ReadUnescapedByte());
      if (got.back() == T) break;
    }
    EXPECT_EQ(got, c.results);
  }
}

// Every byte value, in every neighbour pair that matters (each value after each
// value), through the sending escape and back through the reading side.
TEST(Escaping, EveryByteValueRoundTrips) {
  // Each value a is followed in turn by itself, CR, CR with bit 7, '@' and 0xC0, so a CR comes
  // after every value, and the next pair's first byte comes after '@'.
  for (bool escapeAll : {false, true}) {
    SCOPED_TRACE(escapeAll ? "escape all control" : "default escaping");
    FrameRig rig(TransferRole::Sending);
    rig.frame.SetEscapeAllControl(escapeAll);
    Bytes data;
    for (int a = 0; a < 256; ++a)
      for (int b : {a, 0x0D, 0x8D, 0x40, 0xC0}) {
        data.push_back(uint8_t(a));
        data.push_back(uint8_t(b));
      }
    for (uint8_t b : data) rig.frame.SendEscapedByte(b);
    rig.line.FlushOutput();
    Bytes line = rig.takeWritten();
    // What must never be on the line: flow control, a bare ZDLE's partner, "@" CR,
    // and (when escaping all) any control byte but ZDLE.
    for (size_t i = 0; i < line.size(); ++i) {
      uint8_t b = line[i];
      EXPECT_FALSE(b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93) << i;
      // A CR in either parity must not follow '@' in either parity.
      if (i > 0 && (b & 0x7F) == 0x0D) {
        EXPECT_NE(line[i - 1] & 0x7F, 0x40) << i;
      }
      // (b & 0x60) == 0 picks out 0x00-0x1F and 0x80-0x9F; ZDLE (0x18) is the one such byte
      // allowed.
      if (escapeAll && (b & 0x60) == 0) {
        EXPECT_EQ(b, ZDLE) << i;
      }
    }
    rig.arrive(line);
    Bytes back;
    for (size_t i = 0; i < data.size(); ++i) {
      const ByteRead r = rig.frame.ReadUnescapedByte();
      ASSERT_TRUE(r.isByte()) << r;
      back.push_back(r.value);
    }
    EXPECT_EQ(back, data);
    // Once every data byte has been read back, the line holds nothing more, so no stray byte was
    // decoded.
    EXPECT_EQ(rig.frame.ReadUnescapedByte(), T);
  }
}

// This reader strips bit 7 and drops XON and XOFF but undoes no escapes, so 0x98 comes back as
// CAN. With escapeAll set, 0x05 and 0x85 are dropped while CR, LF and CAN are kept.
TEST(ReadByteNoParity, StripsAndDrops) {
  struct Case {
    bool escapeAll;
    Bytes line;
    std::vector<ByteRead> results;
  } cases[] = {
      {false,
       {0xC1, 0x8D, 0x8A, 0x98, 0x91, 0x13, 0x05, 0x42},
       {B(0x41), B(0x0D), B(0x0A), B(CAN), B(0x05), B(0x42)}},
      {true, {0x05, 0x85, 0x8D, 0x0A, 0x18, 0x42}, {B(0x0D), B(0x0A), B(CAN), B(0x42)}},
  };
  for (const auto& c : cases) {
    FrameRig rig;
    rig.frame.SetEscapeAllControl(c.escapeAll);
    rig.arrive(c.line);
    std::vector<ByteRead> got;
    for (size_t i = 0; i < c.results.size(); ++i) got.push_back(rig.frame.ReadByteNoParity());
    EXPECT_EQ(got, c.results);
    EXPECT_EQ(rig.frame.ReadByteNoParity(), T);
  }
}

// Bit 7 is stripped before the digit check, so 0xE6 0xB1 reads as "f1" = 0xF1. Digits outside 0-9
// and a-f give an error, and fewer than two digits time out. SendHexByte writes lower case, e.g.
// 0x09 as "09".
TEST(ReadHexByte, LowerCaseDigitsOnly) {
  struct Case {
    std::string line;
    ByteRead result;
  } cases[] = {
      {"00", B(0x00)},
      {"9f", B(0x9F)},
      {"a5", B(0xA5)},
      {"ff", B(0xFF)},
      {"\xE6\xB1", B(0xF1)},  // parity bits stripped
      {"F1", E},
      {"aB", E},  // upper case refused
      {"g0", E},
      {"`0", E},
      {"W0", E},
      {"0:", E},
      {"0", T},
      {"", T},
  };
  for (const auto& c : cases) {
    FrameRig rig;
    rig.arrive(c.line);
    EXPECT_EQ(rig.frame.ReadHexByte(), c.result) << c.line;
  }
  FrameRig rig;
  rig.frame.SendHexByte(0xAB);
  rig.frame.SendHexByte(0x09);
  EXPECT_EQ(rig.takeWritten(), test::bytesOf("ab09"));
}

}  // namespace
}  // namespace kestrel
