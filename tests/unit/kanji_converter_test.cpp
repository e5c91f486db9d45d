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

// What one convertBuffer call produced: its result, the output bytes up to the reported length,
// and lastFailureOffset afterwards.
struct Converted {
  int result;
  std::string output;
  int64_t failureOffset;
};

Converted convert(KanjiCode from, KanjiCode to, const std::string& input) {
  // A new converter for each call, so nothing from an earlier case can affect this one.
  KanjiConverter kanji;
  // One byte more than kanjiOutputCapacity reports for this pair of codes and this input size.
  std::vector<uint8_t> out(kanjiOutputCapacity(from, to, input.size()) + 1);
  // Starts at a value no case produces, so the output string's length reflects what convertBuffer
  // stores in length.
  uint32_t length = 12345;
  const int result = kanji.convertBuffer(from, to, reinterpret_cast<const uint8_t*>(input.data()),
                                         uint32_t(input.size()), out.data(), &length);
  return {result, std::string(reinterpret_cast<char*>(out.data()), length),
          kanji.lastFailureOffset()};
}

// One table entry. result is 0 when all input converted, -1 when a code cannot be converted, and 2
// when the input ends inside a character. failureOffset is the input offset where the stopping
// character begins, and it is compared only when result is not 0.
struct Case {
  const char* what;
  KanjiCode from, to;
  std::string input;
  int result;
  std::string output;  // also after a failure: what was written before it
  int64_t failureOffset = -1;
};

// Offsets count input bytes. For "A\x88", 'A' converts and the lone lead byte stops the run with
// result 2 at offset 1. After six three-byte UTF-8 characters the refused one starts at 18; after
// three such characters and "abc", the bad sequence starts at 9 + 3 = 12. After a failure, the
// output holds exactly the bytes converted before it.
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
    {"Shift-JIS 0x5C and 0x7E carried through", ShiftJis, EucJp,
     "a\x5C"
     "b~",
     0,
     "a\x5C"
     "b~"},
    {"a path with kanji keeps its backslashes", ShiftJis, EucJp, "C:\\\x93\xFA\\~x", 0,
     "C:\\\xC6\xFC\\~x"},
    {"0x5C as a trail byte is not a backslash", ShiftJis, EucJp, "\x95\x5C\\", 0, "\xC9\xBD\\"},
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
    {"NUL and controls pass", EucJp, ShiftJis, std::string("\0\x01\x1B", 3), 0,
     std::string("\0\x01\x1B", 3)},
    // 日本語 text: kanji, hiragana, katakana, half-width katakana, ASCII, line ends.
    {"mixed text", ShiftJis, EucJp, "\x93\xFA\x96\x7B\x8C\xEA \x82\xA0\x83\x41\xB1!\r\n", 0,
     "\xC6\xFC\xCB\xDC\xB8\xEC \xA4\xA2\xA5\xA2\x8E\xB1!\r\n"},
    // Within one code the text is decoded and encoded again: a validity check.
    {"Shift-JIS to Shift-JIS", ShiftJis, ShiftJis, "\x88\x9F\\~\xB1", 0, "\x88\x9F\\~\xB1"},
    {"Shift-JIS to Shift-JIS stops at a vendor code", ShiftJis, ShiftJis, "a\x87\x40", -1, "a", 1},
    {"EUC-JP to EUC-JP", EucJp, EucJp, "\xB0\xA1\x8E\xB1", 0, "\xB0\xA1\x8E\xB1"},
    {"mixed text back", EucJp, ShiftJis, "\xC6\xFC\xCB\xDC\xB8\xEC \xA4\xA2\xA5\xA2\x8E\xB1!\r\n",
     0, "\x93\xFA\x96\x7B\x8C\xEA \x82\xA0\x83\x41\xB1!\r\n"},

    // UTF-8 <-> Shift-JIS: the whole code page 932, ASCII as ASCII.
    {"empty UTF-8", Utf8, ShiftJis, "", 0, ""},
    {"UTF-8 mixed text to Shift-JIS", Utf8, ShiftJis, "日本語 あア\uFF71!\r\n", 0,
     "\x93\xFA\x96\x7B\x8C\xEA \x82\xA0\x83\x41\xB1!\r\n"},
    {"Shift-JIS mixed text to UTF-8", ShiftJis, Utf8,
     "\x93\xFA\x96\x7B\x8C\xEA \x82\xA0\x83\x41\xB1!\r\n", 0, "日本語 あア\uFF71!\r\n"},
    {"backslash and tilde stay ASCII to Shift-JIS", Utf8, ShiftJis, "a\\~", 0, "a\\~"},
    {"Shift-JIS 0x5C and 0x7E are ASCII in UTF-8", ShiftJis, Utf8, "\x95\x5C\\~", 0, "表\\~"},
    {"NEC row 13 to UTF-8", ShiftJis, Utf8, "\x87\x40", 0, "①"},
    {"NEC row 13 from UTF-8", Utf8, ShiftJis, "①", 0, "\x87\x40"},
    {"IBM extension both ways", ShiftJis, Utf8, "\xFA\x40", 0, "ⅰ"},
    {"NEC-selected IBM code decodes", ShiftJis, Utf8, "\xED\x40", 0, "纊"},
    {"its character encodes to the IBM code", Utf8, ShiftJis, "纊", 0, "\xFA\x5C"},
    {"user-defined area", ShiftJis, Utf8, "\xF0\x40\xF9\xFC", 0, "\uE000\uE757"},
    {"user-defined area back", Utf8, ShiftJis, "\uE000\uE757", 0, "\xF0\x40\xF9\xFC"},
    {"0xA0 to U+F8F0", ShiftJis, Utf8, "\xA0", 0, "\uF8F0"},
    {"wave dash of EUC-JP converters", Utf8, ShiftJis, "\u301C\u2212\u00A2", 0,
     "\x81\x60\x81\x7C\x81\x91"},
    {"YEN SIGN has no Shift-JIS code", Utf8, ShiftJis, "a\u00A5", -1, "a", 1},
    {"OVERLINE has no Shift-JIS code", Utf8, ShiftJis, "\u203E", -1, "", 0},
    {"above U+FFFF has no Shift-JIS code", Utf8, ShiftJis, "ab\U0001F600", -1, "ab", 2},
    {"Shift-JIS byte 0x80 to UTF-8", ShiftJis, Utf8, "\x80", -1, "", 0},
    {"Shift-JIS 0xFD to UTF-8", ShiftJis, Utf8, "a\xFD", -1, "a", 1},
    {"empty Shift-JIS row to UTF-8", ShiftJis, Utf8, "\x85\x40", -1, "", 0},
    {"Shift-JIS lead byte at the end to UTF-8", ShiftJis, Utf8, "A\x88", 2, "A", 1},
    {"byte-order mark dropped at the start", Utf8, ShiftJis, "\uFEFFa", 0, "a"},
    {"byte-order mark elsewhere has no form", Utf8, EucJp, "a\uFEFF", -1, "a", 1},

    // UTF-8 <-> EUC-JP: through Shift-JIS.
    {"UTF-8 mixed text to EUC-JP", Utf8, EucJp, "日本語 あア\uFF71!\r\n", 0,
     "\xC6\xFC\xCB\xDC\xB8\xEC \xA4\xA2\xA5\xA2\x8E\xB1!\r\n"},
    {"EUC-JP mixed text to UTF-8", EucJp, Utf8,
     "\xC6\xFC\xCB\xDC\xB8\xEC \xA4\xA2\xA5\xA2\x8E\xB1!\r\n", 0, "日本語 あア\uFF71!\r\n"},
    {"backslash and tilde stay ASCII to EUC-JP", Utf8, EucJp, "\\~", 0, "\\~"},
    {"EUC-JP wave dash is the full-width tilde", EucJp, Utf8, "\xA1\xC1", 0, "\uFF5E"},
    {"full-width tilde to EUC-JP", Utf8, EucJp, "\uFF5E\u301C", 0, "\xA1\xC1\xA1\xC1"},
    {"full-width reverse solidus from EUC-JP", EucJp, Utf8, "\xA1\xC0", 0, "\\"},
    {"full-width reverse solidus to EUC-JP", Utf8, EucJp, "\uFF3C", 0, "\\"},
    {"single-shifted 0x5C to UTF-8", EucJp, Utf8, "\x8E\x5C", 0, "\\"},
    {"NEC row 13 has no EUC-JP form", Utf8, EucJp, "a①", -1, "a", 1},
    {"EUC-JP row 13 to UTF-8", EucJp, Utf8, "\xAD\xA1", -1, "", 0},
    {"JIS X 0212 to UTF-8", EucJp, Utf8, "\x8F\xB0\xA1", -1, "", 0},
    {"EUC-JP first byte at the end to UTF-8", EucJp, Utf8, "\xB0\xA1\xB0", 2, "亜", 2},
    {"lone 0x8E at the end to UTF-8", EucJp, Utf8, "A\x8E", 2, "A", 1},

    // Bad UTF-8 ends the conversion like a bad Shift-JIS code; a sequence that was
    // well-formed until the input ended gives 2.
    {"continuation byte alone", Utf8, ShiftJis, "a\x80", -1, "a", 1},
    {"overlong two-byte form", Utf8, ShiftJis, "\xC0\xAF", -1, "", 0},
    {"overlong three-byte form", Utf8, EucJp, "\xE0\x80\xAF", -1, "", 0},
    {"overlong four-byte form", Utf8, Utf8, "\xF0\x8F\xBF\xBF", -1, "", 0},
    {"encoded surrogate", Utf8, ShiftJis, "\xED\xA0\x80", -1, "", 0},
    {"above U+10FFFF", Utf8, Utf8, "\xF4\x90\x80\x80", -1, "", 0},
    {"byte 0xF5", Utf8, ShiftJis, "\xF5\x80\x80\x80", -1, "", 0},
    {"byte 0xFF", Utf8, EucJp, "ok\xFF", -1, "ok", 2},
    {"lead byte before ASCII", Utf8, ShiftJis, "\xE6\x41", -1, "", 0},
    {"Shift-JIS bytes read as UTF-8", Utf8, ShiftJis, "\x82\xA0", -1, "", 0},
    {"cut two-byte character", Utf8, ShiftJis, "a\xC3", 2, "a", 1},
    {"cut three-byte character", Utf8, EucJp, "日\xE6\x97", 2, "\xC6\xFC", 3},
    {"cut four-byte character", Utf8, Utf8, "a\xF0\x9F\x98", 2, "a", 1},
    {"lead byte alone at the end", Utf8, ShiftJis, "\xE0", 2, "", 0},
    {"cut sequence that could not go on", Utf8, ShiftJis, "\xE0\x80", -1, "", 0},
    // The same after runs of kanji, which take the converter's fast path.
    {"no form after a run of kanji", Utf8, ShiftJis, "日本語日本語\u00A5abc", -1,
     "\x93\xFA\x96\x7B\x8C\xEA\x93\xFA\x96\x7B\x8C\xEA", 18},
    {"bad sequence after a run of kanji", Utf8, EucJp, "日本語abc\xE6\x41xyz", -1,
     "\xC6\xFC\xCB\xDC\xB8\xEC"
     "abc",
     12},
    {"surrogate after a run of kanji", Utf8, ShiftJis, "日本語\xED\xA0\x80xyz", -1,
     "\x93\xFA\x96\x7B\x8C\xEA", 9},
    {"surrogate after a run of kanji to EUC-JP", Utf8, EucJp, "日本語\xED\xBF\xBFxyz", -1,
     "\xC6\xFC\xCB\xDC\xB8\xEC", 9},
    // U+00A7 has a form in both codes; written in three bytes it is still refused.
    {"overlong three-byte form after a run of kanji", Utf8, EucJp, "日本語\xE0\x82\xA7xyz", -1,
     "\xC6\xFC\xCB\xDC\xB8\xEC", 9},
    {"overlong three-byte form after a run of kana", Utf8, ShiftJis, "あア\xE0\x82\xA7xyz", -1,
     "\x82\xA0\x83\x41", 6},
    {"byte-order mark after a run of kanji", Utf8, ShiftJis, "日本語\uFEFFxyz", -1,
     "\x93\xFA\x96\x7B\x8C\xEA", 9},
    {"cut after a run of kanji", Utf8, ShiftJis, "日本語日本語\xE6\x97", 2,
     "\x93\xFA\x96\x7B\x8C\xEA\x93\xFA\x96\x7B\x8C\xEA", 18},
    // Shift-JIS and EUC-JP runs take their own fast paths, which hand anything unusual
    // to the step that reads one character.
    {"no form after a run of Shift-JIS", ShiftJis, Utf8, "\x93\xFA\x96\x7B\x85\x40xyz", -1, "日本",
     4},
    {"lead byte at the end after a run of Shift-JIS", ShiftJis, EucJp, "\x93\xFA\x96\x7B\x88", 2,
     "\xC6\xFC\xCB\xDC", 4},
    {"repeated single shift after a run of EUC-JP", EucJp, Utf8,
     "\xC6\xFC\xCB\xDC\x8E\x8E\xB1"
     "a",
     0, "日本\uFF71a"},
    {"JIS X 0212 after a run of EUC-JP", EucJp, ShiftJis, "\xC6\xFC\xCB\xDC\x8F\xB0\xA1xyz", -1,
     "\x93\xFA\x96\x7B", 4},
    {"row 13 after a run of EUC-JP", EucJp, Utf8, "\xC6\xFC\xCB\xDC\xAD\xA1xyz", -1, "日本", 4},
    {"UTF-8 to UTF-8 copies well-formed text", Utf8, Utf8, "\uFEFFa日\U0001F600", 0,
     "\uFEFFa日\U0001F600"},
};

// googletest calls PrintTo to describe a parameter, so a failing case is named by its what text
// instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ConvertBufferCase : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertBufferCase, GivesResultOutputAndFailureOffset) {
  const Case& c = GetParam();
  const Converted got = convert(c.from, c.to, c.input);
  EXPECT_EQ(got.result, c.result) << c.what;
  EXPECT_EQ(got.output, c.output) << c.what;
  // A successful case leaves failureOffset at its default, which is not compared; the -1 after
  // success is checked in NothingCarriesOverFromOneCallToTheNext.
  if (c.result != 0) {
    EXPECT_EQ(got.failureOffset, c.failureOffset) << c.what;
  }
}

// Makes one test per kCases entry, each run through GivesResultOutputAndFailureOffset.
INSTANTIATE_TEST_SUITE_P(Kanji, ConvertBufferCase, ::testing::ValuesIn(kCases));

// Covers every byte below 0x80 and every byte from 0xA0 to 0xDF, 192 in all. The latter gain a
// 0x8E in front, the former pass unchanged, and converting back gives the single byte again.
TEST(ConvertBuffer, EveryHalfWidthAndAsciiByteConvertsToEucJp) {
  for (int b = 0; b < 0x100; ++b) {
    const bool ascii = b < 0x80;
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
  // A lone lead byte gives 2. The next call's lone 0xA1 is then read as a one-byte half-width
  // code, giving 0x8E 0xA1, so no lead byte was kept to join it into a kanji.
  const uint8_t lead[] = {0x88};
  EXPECT_EQ(kanji.convertBuffer(ShiftJis, EucJp, lead, 1, out, &length), 2);
  const uint8_t trail[] = {0xA1};  // alone, half-width katakana; after 0x88, a kanji
  EXPECT_EQ(kanji.convertBuffer(ShiftJis, EucJp, trail, 1, out, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "\x8E\xA1");
  // The same holds for EUC-JP: a pending 0x8E is not kept, so the following 'A' gives one byte,
  // and that successful call leaves lastFailureOffset at -1.
  const uint8_t pending[] = {0x8E};
  EXPECT_EQ(kanji.convertBuffer(EucJp, ShiftJis, pending, 1, out, &length), 2);
  const uint8_t a[] = {0x41};
  EXPECT_EQ(kanji.convertBuffer(EucJp, ShiftJis, a, 1, out, &length), 0);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(kanji.lastFailureOffset(), -1);
}

// Random bytes in any code: only the three results, and never a byte written past the
// documented output size.
TEST(ConvertBuffer, RandomInputStaysInsideTheOutputBuffer) {
  // A fixed seed, so any failure repeats on the next run.
  std::mt19937 random(20261212);
  KanjiConverter kanji;
  // Bytes beyond the capacity are filled with this value and must still hold it after every call.
  constexpr uint8_t kGuard = 0xA5;
  for (int round = 0; round < 4000; ++round) {
    // Inputs of 0 to 63 bytes, the empty input included.
    const uint32_t n = random() % 64;
    std::vector<uint8_t> in(n);
    // Half the rounds favour bytes that start characters, to get past the first one.
    for (auto& b : in) b = uint8_t(round % 2 ? random() : 0x80 | random());
    // Every ordered pair of two different codes, six in all.
    for (KanjiCode from : {ShiftJis, EucJp, Utf8}) {
      for (KanjiCode to : {ShiftJis, EucJp, Utf8}) {
        if (from == to) continue;
        const size_t capacity = kanjiOutputCapacity(from, to, n);
        // 16 guard bytes past the capacity catch any write just beyond the documented size.
        std::vector<uint8_t> out(capacity + 16, kGuard);
        uint32_t length = 0;
        const int result = kanji.convertBuffer(from, to, in.data(), n, out.data(), &length);
        ASSERT_TRUE(result == 0 || result == 2 || result == -1) << result;
        // The reported length must fit within the capacity even when the call fails.
        ASSERT_LE(length, capacity);
        for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
        if (result != 0) {
          // A failure offset must point into the input, from 0 to n - 1.
          ASSERT_GE(kanji.lastFailureOffset(), 0);
          ASSERT_LT(kanji.lastFailureOffset(), int64_t(n));
        }
      }
    }
  }
}

// Half-width katakana doubles in EUC-JP: the output buffer's documented size is tight.
TEST(ConvertBuffer, AllHalfWidthInputFillsTwiceItsLength) {
  // Bytes 0xA0 to 0xDF, 64 of them. Each becomes two bytes, so the output is 128 bytes.
  std::string in;
  for (int b = 0xA0; b <= 0xDF; ++b) in += char(b);
  const Converted got = convert(ShiftJis, EucJp, in);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.output.size(), 2 * in.size());
}

// A half-width katakana byte becomes three bytes of UTF-8: the documented size is tight.
TEST(ConvertBuffer, AllHalfWidthInputFillsThreeTimesItsLengthInUtf8) {
  // Each of the 64 bytes becomes three bytes of UTF-8, 192 in all, which must equal the capacity
  // reported for 64 input bytes.
  std::string in;
  for (int b = 0xA0; b <= 0xDF; ++b) in += char(b);
  const Converted got = convert(ShiftJis, Utf8, in);
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.output.size(), kanjiOutputCapacity(ShiftJis, Utf8, in.size()));
}

// From UTF-8, a character without a form in the other code can be replaced instead of
// ending the conversion; bad UTF-8 still ends it, and other sources convert as before.
TEST(ConvertBuffer, ReplacingOnlyCharactersWithoutAForm) {
  // In the first case ① has a Shift-JIS code and is kept, while the yen sign and the character
  // above U+FFFF each become one '_'; to EUC-JP, ① also has no form, so there are three '_'. A
  // leading byte-order mark is still dropped, bad or cut UTF-8 after a replacement still gives -1
  // or 2, and a Shift-JIS source still stops at a vendor code.
  const struct {
    KanjiCode from, to;
    std::string input;
    int result;
    std::string output;
  } cases[] = {
      {Utf8, ShiftJis, "a①\u00A5\U0001F600b", 0, "a\x87\x40__b"},
      {Utf8, EucJp, "a①\u00A5\U0001F600b", 0, "a___b"},
      {Utf8, EucJp, "日本①語①", 0, "\xC6\xFC\xCB\xDC_\xB8\xEC_"},
      {Utf8, EucJp, "\uFEFFx", 0, "x"},
      {Utf8, ShiftJis, "\u00A5\xE6\x41", -1, "_"},
      {Utf8, ShiftJis, "\u00A5\xE6", 2, "_"},
      {ShiftJis, EucJp, "a\x87\x40", -1, "a"},
  };
  for (const auto& c : cases) {
    KanjiConverter kanji;
    // Exactly the capacity with no slack: replacing must need no more room than converting.
    std::vector<uint8_t> out(kanjiOutputCapacity(c.from, c.to, c.input.size()));
    uint32_t length = 0;
    const int result =
        kanji.convertBufferReplacing(c.from, c.to, reinterpret_cast<const uint8_t*>(c.input.data()),
                                     uint32_t(c.input.size()), out.data(), &length, '_');
    EXPECT_EQ(result, c.result) << c.input;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), length), c.output) << c.input;
  }
}

// EUC-JP <-> UTF-8 gives exactly what the way through Shift-JIS gives, for every EUC-JP
// double-byte and single-shifted code and every Unicode character.
TEST(ConvertBuffer, EucJpAndUtf8GoThroughShiftJis) {
  KanjiConverter kanji;
  // Converts to Shift-JIS, then from Shift-JIS to the target. A failure in the first step is
  // returned as is, so the direct and composed ways must agree on the result code as well as on
  // the text.
  auto viaShiftJis = [&kanji](KanjiCode from, KanjiCode to, const std::string& in,
                              std::string& out) {
    std::string sjis;
    const int first = kanji.convertString(from, ShiftJis, in, sjis);
    if (first != kKanjiOk) return first;
    return kanji.convertString(ShiftJis, to, sjis, out);
  };
  std::vector<std::string> euc;
  // Every pair of bytes whose first byte is 0x80 or above: 128 × 256 = 32768 inputs, valid or not.
  for (int first = 0x80; first <= 0xFF; ++first)
    for (int second = 0; second <= 0xFF; ++second)
      euc.push_back(std::string{char(first), char(second)});
  for (const std::string& in : euc) {
    std::string direct, composed;
    const int result = kanji.convertString(EucJp, Utf8, in, direct);
    // Results must match for every input; outputs are compared only when both ways succeed.
    ASSERT_EQ(result, viaShiftJis(EucJp, Utf8, in, composed))
        << int(uint8_t(in[0])) << " " << int(uint8_t(in[1]));
    if (result == kKanjiOk) {
      ASSERT_EQ(direct, composed);
    }
  }
  for (uint32_t u = 1; u <= 0xFFFF; ++u) {
    // Surrogates have no UTF-8 form of their own; U+FEFF is left out as well.
    if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFEFF) continue;
    std::string in, direct, composed;
    // Hand-built UTF-8, where shifts bind tighter than |. For u = 0x3042 the three bytes are
    // 0xE0|0x3 = 0xE3, 0x80|(0xC1 & 0x3F) = 0x81, and 0x80|0x02 = 0x82.
    if (u < 0x80) in = std::string(1, char(u));
    else if (u < 0x800) in = {char(0xC0 | u >> 6), char(0x80 | (u & 0x3F))};
    else in = {char(0xE0 | u >> 12), char(0x80 | (u >> 6 & 0x3F)), char(0x80 | (u & 0x3F))};
    const int result = kanji.convertString(Utf8, EucJp, in, direct);
    ASSERT_EQ(result, viaShiftJis(Utf8, EucJp, in, composed)) << std::hex << u;
    if (result == kKanjiOk) {
      ASSERT_EQ(direct, composed) << std::hex << u;
    }
  }
}

}  // namespace
}  // namespace kestrel
