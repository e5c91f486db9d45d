// KanjiConverter on memory buffers: the decoding and encoding rules, the results 0, 2 and
// -1, and what is left in the output when a conversion stops.
#include "kanji/kanji_converter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kestrel {
namespace {

struct Converted {
  int result;
  std::string output;
  int64_t failureOffset;
};

Converted convert(KanjiCode from, KanjiCode to, const std::string& input) {
  KanjiConverter kanji;
  std::vector<uint8_t> out(input.size() * 2 + 1);
  uint32_t length = 12345;
  const int result = kanji.convertBuffer(from, to, reinterpret_cast<const uint8_t*>(input.data()),
                                         uint32_t(input.size()), out.data(), &length);
  return {result, std::string(reinterpret_cast<char*>(out.data()), length), kanji.lastFailureOffset()};
}

struct Case {
  const char* what;
  KanjiCode from, to;
  std::string input;
  int result;
  std::string output;  // also after a failure: what was written before it
  int64_t failureOffset = -1;
};

const Case kCases[] = {
    {"empty input", ShiftJis, EucJp, "", 0, ""},
    {"empty input back", EucJp, ShiftJis, "", 0, ""},
    {"half-width katakana to single shift", ShiftJis, EucJp, "\xB1", 0, "\x8E\xB1"},
    {"single shift to half-width katakana", EucJp, ShiftJis, "\x8E\xB1", 0, "\xB1"},
    {"0xA0 to single shift", ShiftJis, EucJp, "\xA0", 0, "\x8E\xA0"},
    {"single shift 0xA0 back", EucJp, ShiftJis, "\x8E\xA0", 0, "\xA0"},
    {"single shift before ASCII", EucJp, ShiftJis, "\x8E\x41", 0, "A"},
    {"repeated single shift", EucJp, ShiftJis, "\x8E\x8E\xB1", 0, "\xB1"},
    {"single shift before a non-kana byte", EucJp, ShiftJis, "x\x8E\xE0", -1, "x", 1},
    {"kanji", EucJp, ShiftJis, "\xB0\xA1", 0, "\x88\x9F"},
    {"second byte without its top bit", EucJp, ShiftJis, "\xB0\x21", 0, "\x88\x9F"},
    {"kanji back", ShiftJis, EucJp, "\x88\x9F", 0, "\xB0\xA1"},
    {"full-width reverse solidus to the byte 0x5C", EucJp, ShiftJis, "\xA1\xC0", 0, "\x5C"},
    {"Shift-JIS 0x815F to EUC-JP 0x5C", ShiftJis, EucJp, "\x81\x5F", 0, "\x5C"},
    {"Shift-JIS 0x5C is YEN SIGN, not in EUC-JP", ShiftJis, EucJp, "a\x5C" "b", -1, "a", 1},
    {"Shift-JIS 0x7E is OVERLINE, not in EUC-JP", ShiftJis, EucJp, "\x82\xA0~", -1, "\xA4\xA2", 2},
    {"EUC-JP 0x5C and 0x7E stay", EucJp, ShiftJis, "\\~", 0, "\\~"},
    {"single-shifted 0x5C is YEN SIGN", EucJp, ShiftJis, "\x8E\x5C", 0, "\x5C"},
    {"NEC row 13", ShiftJis, EucJp, "\x87\x40", -1, "", 0},
    {"lead byte 0xEB", ShiftJis, EucJp, "\xEB\x40", -1, "", 0},
    {"IBM extension 0xFA40", ShiftJis, EucJp, "\xFA\x40", -1, "", 0},
    {"NEC-selected IBM extension 0xED40", ShiftJis, EucJp, "\xED\x40", -1, "", 0},
    {"user-defined area", ShiftJis, EucJp, "\xF0\x40", -1, "", 0},
    {"lead byte 0xFC", ShiftJis, EucJp, "\xFC\xFC", -1, "", 0},
    {"trail byte 0x7F", ShiftJis, EucJp, "\x89\x7F", -1, "", 0},
    {"trail byte below 0x40", ShiftJis, EucJp, "\x88\x30", -1, "", 0},
    {"byte 0x80", ShiftJis, EucJp, "\x80", -1, "", 0},
    {"byte 0xFD", ShiftJis, EucJp, "\xFD", -1, "", 0},
    {"byte 0xFF", ShiftJis, EucJp, "\xFF", -1, "", 0},
    {"lead byte at the end", ShiftJis, EucJp, "A\x88", 2, "A", 1},
    {"lone 0x8E at the end", EucJp, ShiftJis, "A\x8E", 2, "A", 1},
    {"lone 0x8F at the end", EucJp, ShiftJis, "A\x8F", 2, "A", 1},
    {"0x8F and one byte at the end", EucJp, ShiftJis, "\x8F\xB0", 2, "", 0},
    {"first byte at the end", EucJp, ShiftJis, "\xB0\xA1\xB0", 2, "\x88\x9F", 2},
    {"JIS X 0212 character", EucJp, ShiftJis, "\x8F\xB0\xA1", -1, "", 0},
    {"EUC-JP row 0", EucJp, ShiftJis, "\xA0\xA1", -1, "", 0},
    {"EUC-JP row 9 (empty)", EucJp, ShiftJis, "\xA9\xA1", -1, "", 0},
    {"EUC-JP row 13 (NEC, not JIS X 0208)", EucJp, ShiftJis, "\xAD\xA1", -1, "", 0},
    {"EUC-JP C1 byte", EucJp, ShiftJis, "\x85\xA1", -1, "", 0},
    {"row 3 cell 64 passes the test, has no character", EucJp, ShiftJis, "\xA3\xE0", -1, "", 0},
    {"line ends pass", ShiftJis, EucJp, "a\r\nb\r\n", 0, "a\r\nb\r\n"},
    {"line ends pass back", EucJp, ShiftJis, "a\r\nb\r\n", 0, "a\r\nb\r\n"},
    {"NUL and controls pass", EucJp, ShiftJis, std::string("\0\x01\x1B", 3), 0, std::string("\0\x01\x1B", 3)},
    // 日本語 text: kanji, hiragana, katakana, half-width katakana, ASCII, line ends.
    {"mixed text", ShiftJis, EucJp, "\x93\xFA\x96\x7B\x8C\xEA \x82\xA0\x83\x41\xB1!\r\n", 0,
     "\xC6\xFC\xCB\xDC\xB8\xEC \xA4\xA2\xA5\xA2\x8E\xB1!\r\n"},
    // Within one code the text is decoded and encoded again: a validity check.
    {"Shift-JIS to Shift-JIS", ShiftJis, ShiftJis, "\x88\x9F\\~\xB1", 0, "\x88\x9F\\~\xB1"},
    {"Shift-JIS to Shift-JIS stops at a vendor code", ShiftJis, ShiftJis, "a\x87\x40", -1, "a", 1},
    {"EUC-JP to EUC-JP", EucJp, EucJp, "\xB0\xA1\x8E\xB1", 0, "\xB0\xA1\x8E\xB1"},
    {"mixed text back", EucJp, ShiftJis, "\xC6\xFC\xCB\xDC\xB8\xEC \xA4\xA2\xA5\xA2\x8E\xB1!\r\n", 0,
     "\x93\xFA\x96\x7B\x8C\xEA \x82\xA0\x83\x41\xB1!\r\n"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ConvertBufferCase : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertBufferCase, GivesResultOutputAndFailureOffset) {
  const Case& c = GetParam();
  const Converted got = convert(c.from, c.to, c.input);
  EXPECT_EQ(got.result, c.result) << c.what;
  EXPECT_EQ(got.output, c.output) << c.what;
  if (c.result != 0) {
    EXPECT_EQ(got.failureOffset, c.failureOffset) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Kanji, ConvertBufferCase, ::testing::ValuesIn(kCases));

TEST(ConvertBuffer, EveryHalfWidthAndAsciiByteConvertsToEucJp) {
  for (int b = 0; b < 0x100; ++b) {
    const bool ascii = b < 0x80 && b != 0x5C && b != 0x7E;
    const bool halfWidth = b >= 0xA0 && b <= 0xDF;
    if (!ascii && !halfWidth) continue;
    const std::string in(1, char(b));
    const Converted toEuc = convert(ShiftJis, EucJp, in);
    ASSERT_EQ(toEuc.result, 0) << "byte " << b;
    EXPECT_EQ(toEuc.output, halfWidth ? std::string("\x8E") + in : in) << "byte " << b;
    const Converted back = convert(EucJp, ShiftJis, toEuc.output);
    ASSERT_EQ(back.result, 0) << "byte " << b;
    EXPECT_EQ(back.output, in) << "byte " << b;
  }
}

TEST(ConvertBuffer, NothingCarriesOverFromOneCallToTheNext) {
  KanjiConverter kanji;
  uint8_t out[8];
  uint32_t length = 0;
  const uint8_t lead[] = {0x88};
  EXPECT_EQ(kanji.convertBuffer(ShiftJis, EucJp, lead, 1, out, &length), 2);
  const uint8_t trail[] = {0xA1};  // alone, half-width katakana; after 0x88, a kanji
  EXPECT_EQ(kanji.convertBuffer(ShiftJis, EucJp, trail, 1, out, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "\x8E\xA1");
  const uint8_t pending[] = {0x8E};
  EXPECT_EQ(kanji.convertBuffer(EucJp, ShiftJis, pending, 1, out, &length), 2);
  const uint8_t a[] = {0x41};
  EXPECT_EQ(kanji.convertBuffer(EucJp, ShiftJis, a, 1, out, &length), 0);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(kanji.lastFailureOffset(), -1);
}

// Random bytes in either code: only the three results, and never a byte written past
// twice the input length.
TEST(ConvertBuffer, RandomInputStaysInsideTheOutputBuffer) {
  std::mt19937 random(20261212);
  KanjiConverter kanji;
  constexpr uint8_t kGuard = 0xA5;
  for (int round = 0; round < 4000; ++round) {
    const uint32_t n = random() % 64;
    std::vector<uint8_t> in(n);
    // Half the rounds favour bytes that start characters, to get past the first one.
    for (auto& b : in) b = uint8_t(round % 2 ? random() : 0x80 | random());
    for (KanjiCode from : {ShiftJis, EucJp}) {
      const KanjiCode to = from == ShiftJis ? EucJp : ShiftJis;
      std::vector<uint8_t> out(2 * n + 16, kGuard);
      uint32_t length = 0;
      const int result = kanji.convertBuffer(from, to, in.data(), n, out.data(), &length);
      ASSERT_TRUE(result == 0 || result == 2 || result == -1) << result;
      ASSERT_LE(length, 2 * n);
      for (size_t i = 2 * n; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
      if (result != 0) {
        ASSERT_GE(kanji.lastFailureOffset(), 0);
        ASSERT_LT(kanji.lastFailureOffset(), int64_t(n));
      }
    }
  }
}

// Half-width katakana doubles in EUC-JP: the output buffer's documented size is tight.
TEST(ConvertBuffer, AllHalfWidthInputFillsTwiceItsLength) {
  std::string in;
  for (int b = 0xA0; b <= 0xDF; ++b) in += char(b);
  const Converted got = convert(ShiftJis, EucJp, in);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.output.size(), 2 * in.size());
}

}  // namespace
}  // namespace kestrel
