// The converter's fast loops against the conversion written out step by step from the
// public character mapping, for every one- and two-byte character in both directions
// (and every single-shifted byte in EUC-JP).
#include <gtest/gtest.h>

#include <string>

#include "kanji/kanji_converter.h"

namespace kestrel {
namespace {

// Output of one decoded character, or "!" when it cannot be encoded.
std::string encodeEuc(uint16_t u) {
  uint16_t jis;
  uint8_t k;
  if (u < 0x80) return std::string(1, char(u));
  if (unicodeToJis0208(u, jis)) return {char(jis >> 8 | 0x80), char((jis & 0xFF) | 0x80)};
  if (unicodeToHalfWidth(u, k) && k >= 0x80) return {char(0x8E), char(k)};
  return "!";
}

std::string encodeSjis(uint16_t u) {
  uint16_t code;
  if (!unicodeToSjis(u, code)) return "!";
  if (code < 0x100) return std::string(1, char(code));
  return {char(code >> 8), char(code & 0xFF)};
}

std::string viaSjisCode(uint16_t code, bool toEuc) {
  uint16_t u;
  if (!sjisToUnicode(code, u)) return "!";
  return toEuc ? encodeEuc(u) : encodeSjis(u);
}

std::string ours(KanjiCode from, KanjiCode to, const std::string& in) {
  KanjiConverter kanji;
  uint8_t out[16];
  uint32_t length = 0;
  const int result = kanji.convertBuffer(from, to, reinterpret_cast<const uint8_t*>(in.data()),
                                         uint32_t(in.size()), out, &length);
  if (result == -1) return length == 0 ? "!" : "partial output before a failure";
  if (result == 2) return "cut";
  return std::string(reinterpret_cast<char*>(out), length);
}

bool isLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

TEST(KanjiReference, ShiftJisToEucJpEveryCharacter) {
  for (int b = 0; b < 0x100; ++b) {
    if (isLead(b)) {
      ASSERT_EQ(ours(ShiftJis, EucJp, std::string(1, char(b))), "cut") << std::hex << b;
      for (int t = 0; t < 0x100; ++t) {
        const std::string in{char(b), char(t)};
        ASSERT_EQ(ours(ShiftJis, EucJp, in), viaSjisCode(uint16_t(b << 8 | t), true))
            << std::hex << b << " " << t;
      }
    } else {
      // The bytes 0x5C and 0x7E are carried through as themselves, not read as YEN SIGN
      // and OVERLINE (which EUC-JP lacks).
      const std::string one(1, char(b));
      const std::string want = b == 0x5C || b == 0x7E ? one : viaSjisCode(uint16_t(b), true);
      ASSERT_EQ(ours(ShiftJis, EucJp, one), want) << std::hex << b;
    }
  }
}

TEST(KanjiReference, EucJpToShiftJisEveryCharacter) {
  for (int b = 0; b < 0x100; ++b) {
    const std::string one(1, char(b));
    if (b < 0x80) {
      ASSERT_EQ(ours(EucJp, ShiftJis, one), encodeSjis(uint16_t(b))) << std::hex << b;
      continue;
    }
    ASSERT_EQ(ours(EucJp, ShiftJis, one), "cut") << std::hex << b;
    for (int t = 0; t < 0x100; ++t) {
      const std::string two{char(b), char(t)};
      std::string want;
      if (b == 0x8E) {
        // The single shift takes ASCII and the half-width bytes through the Shift-JIS table.
        if (t == 0x8E || t == 0x8F) want = "cut";
        else if (t < 0x80 || (t >= 0xA0 && t <= 0xDF)) want = viaSjisCode(uint16_t(t), false);
        else want = "!";
      } else if (b == 0x8F) {
        want = "cut";  // a JIS X 0212 character needs one more byte
      } else {
        const uint16_t jis = uint16_t((b & 0x7F) << 8 | (t & 0x7F));
        want = isJis0208(jis) ? viaSjisCode(jisToSjis(jis), false) : "!";
      }
      ASSERT_EQ(ours(EucJp, ShiftJis, two), want) << std::hex << b << " " << t;
    }
  }
}

}  // namespace
}  // namespace kestrel
