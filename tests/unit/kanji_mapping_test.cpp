// The character mapping: JIS X 0208 validity, the JIS / Shift-JIS arithmetic, the
// remapping lists and the choices of the code page 932 tables.
#include <gtest/gtest.h>

#include <cstdint>

#include "kanji/cp932_unicode_tables.h"
#include "kanji/kanji_converter.h"

namespace kestrel {
namespace {

TEST(KanjiMapping, JisAndShiftJisArithmeticIsABijectionOnValidCodes) {
  int valid = 0;
  for (int row = 0x21; row <= 0x7E; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      const uint16_t jis = uint16_t(row << 8 | cell);
      if (!isJis0208(jis)) continue;
      ++valid;
      const uint16_t sjis = jisToSjis(jis);
      ASSERT_EQ(sjisToJis(sjis), jis) << std::hex << jis;
      ASSERT_TRUE(isJis0208(uint16_t(jis | 0x8080)));  // only the low seven bits count
    }
  }
  // The 6879 characters of JIS X 0208-1990 plus row 3 cell 64 and row 7 cells 82-91.
  EXPECT_EQ(valid, 6879 + 1 + 10);
  // Every Shift-JIS code that passes maps back to its own code: trail bytes that are not
  // Shift-JIS trail bytes (0x7F, below 0x40) must not alias a valid code.
  int passing = 0;
  for (int s = 0x8100; s <= 0xEFFF; ++s) {
    const uint16_t jis = sjisToJis(uint16_t(s));
    if (!jis) continue;
    ++passing;
    ASSERT_EQ(jisToSjis(jis), s) << std::hex << s;
  }
  EXPECT_EQ(passing, valid);
}

TEST(KanjiMapping, ValidityBoundaries) {
  const struct {
    uint16_t jis;
    bool valid;
  } cases[] = {
      {0x2121, true},  {0x217E, true},  {0x222E, true},  {0x222F, false}, {0x227E, true},
      {0x2330, true},  {0x232F, false}, {0x2360, true},  {0x2421, true},  {0x2474, false},
      {0x2621, true},  {0x2639, false}, {0x2841, false}, {0x2921, false}, {0x2D21, false},
      {0x3021, true},  {0x4F53, true},  {0x4F54, false}, {0x7426, true},  {0x7427, false},
      {0x7521, false}, {0x2020, false}, {0x217F, false}, {0x7F21, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isJis0208(c.jis), c.valid) << std::hex << c.jis;
}

TEST(KanjiMapping, ShiftJisToUnicode) {
  const struct {
    uint16_t code;
    int32_t unicode;  // -1: no mapping
  } cases[] = {
      {0x41, 0x41},     {0x00, 0x00},     {0x5C, 0xA5},   {0x7E, 0x203E},   {0xA0, 0xF8F0},
      {0xB1, 0xFF71},   {0x80, -1},       {0xFD, -1},     {0x815F, 0x5C},   {0x8160, 0x301C},
      {0x8161, 0x2016}, {0x817C, 0x2212}, {0x8191, 0xA2}, {0x8192, 0xA3},   {0x81CA, 0xAC},
      {0x889F, 0x4E9C}, {0x8740, -1},     {0x81AD, -1},   {0xEAA4, 0x7199}, {0xEAA5, -1},
      {0xED40, -1},     {0xFA40, -1},     {0x8540, -1},   {0x81, -1},
  };
  for (const auto& c : cases) {
    uint16_t u = 0xDEAD;
    EXPECT_EQ(sjisToUnicode(c.code, u), c.unicode >= 0) << std::hex << c.code;
    if (c.unicode >= 0) {
      EXPECT_EQ(u, c.unicode) << std::hex << c.code;
    }
  }
}

TEST(KanjiMapping, UnicodeToCodes) {
  const struct {
    uint16_t unicode;
    int32_t sjis, jis, halfWidth;  // -1: no mapping
  } cases[] = {
      {0x41, 0x41, -1, 0x41},
      {0x5C, 0x5C, 0x2140, -1},  // JIS takes it as the full-width reverse solidus
      {0x7E, 0x7E, -1, -1},
      {0xA5, 0x5C, -1, 0x5C},
      {0x203E, 0x7E, -1, 0x7E},
      {0xFF3C, 0x815F, 0x2140, -1},
      {0x301C, 0x8160, 0x2141, -1},
      {0x2016, 0x8161, 0x2142, -1},
      {0x2212, 0x817C, 0x215D, -1},
      {0xA2, 0x8191, 0x2171, -1},
      {0xA3, 0x8192, 0x2172, -1},
      {0xAC, 0x81CA, 0x224C, -1},
      {0xFF61, 0xA1, -1, 0xA1},
      {0xF8F0, 0xA0, -1, 0xA0},
      {0x3042, 0x82A0, 0x2422, -1},
      // Characters code page 932 holds twice take their JIS X 0208 code.
      {0x2252, 0x81E0, 0x2262, -1},
      {0x2235, 0x81E6, 0x2268, -1},
      // Vendor characters have codes in the table but no JIS X 0208 code.
      {0x2460, -1, -1, -1},
      {0x2170, -1, -1, -1},
      {0xE000, -1, -1, -1},
      {0x00A6, -1, -1, -1},
      {0x0E01, -1, -1, -1},
  };
  for (const auto& c : cases) {
    uint16_t code = 0, jis = 0;
    uint8_t byte = 0;
    EXPECT_EQ(unicodeToSjis(c.unicode, code), c.sjis >= 0) << std::hex << c.unicode;
    if (c.sjis >= 0) {
      EXPECT_EQ(code, c.sjis) << std::hex << c.unicode;
    }
    EXPECT_EQ(unicodeToJis0208(c.unicode, jis), c.jis >= 0) << std::hex << c.unicode;
    if (c.jis >= 0) {
      EXPECT_EQ(jis, c.jis) << std::hex << c.unicode;
    }
    EXPECT_EQ(unicodeToHalfWidth(c.unicode, byte), c.halfWidth >= 0) << std::hex << c.unicode;
    if (c.halfWidth >= 0) {
      EXPECT_EQ(byte, c.halfWidth) << std::hex << c.unicode;
    }
  }
}

// The encode table is code page 932 as Windows converts: among duplicates, the JIS X 0208
// code first, then NEC row 13 before the IBM extensions, and the IBM extensions before
// their NEC-selected copies. The JIS forms of six symbols take their JIS X 0208 codes;
// YEN SIGN has none (it is not the byte 0x5C).
TEST(KanjiMapping, EncodeTableChoices) {
  const struct {
    uint16_t unicode, code;
  } cases[] = {
      {0x2252, 0x81E0}, {0x2261, 0x81DF}, {0x221A, 0x81E3}, {0xFFE2, 0x81CA}, {0x2160, 0x8754},
      {0x2116, 0x8782}, {0x2121, 0x8784}, {0x3231, 0x878A}, {0x2170, 0xFA40}, {0xFFE4, 0xFA55},
      {0xFF07, 0xFA56}, {0x7E8A, 0xFA5C}, {0xE000, 0xF040}, {0xF8F0, 0x00A0}, {0xFF9F, 0x00DF},
      {0x2016, 0x8161}, {0x2212, 0x817C}, {0x301C, 0x8160}, {0x00A5, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cp932::encodeWhole(c.unicode), c.code) << std::hex << c.unicode;
}

// The tables hold the whole code page, but the Shift-JIS <-> EUC-JP mapping decodes
// exactly the lead bytes of the JIS X 0208 rows: not NEC row 13 (0x87), the user-defined
// area (0xF0-0xF9) or the IBM extensions (0xED-0xEE, 0xFA-0xFC); 0xEF is empty.
TEST(KanjiMapping, DecodesOnlyJisX0208LeadBytes) {
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    const bool jisRow =
        lead <= 0x84 || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA);
    bool inTable = false, decodes = false;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      const uint16_t code = uint16_t(lead << 8 | trail);
      uint16_t unicode = 0;
      inTable |= cp932::decodeWhole(code) != 0;
      decodes |= sjisToUnicode(code, unicode);
    }
    EXPECT_EQ(decodes, jisRow) << std::hex << lead;
    EXPECT_EQ(inTable, jisRow || lead == 0x87 || (lead >= 0xED && lead != 0xEF))
        << std::hex << lead;
  }
}

}  // namespace
}  // namespace kestrel
