// The converter and its tables against glibc's iconv, an independent implementation of
// the same published mappings.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <map>
#include <string>

#include "kanji/cp932_tables.h"
#include "kanji/kanji_converter.h"

namespace kestrel {
namespace {

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != iconv_t(-1); }
  // false when iconv refuses the input.
  bool run(const std::string& in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buffer;
    size_t ol = sizeof buffer;
    if (iconv(cd_, &ip, &il, &op, &ol) == size_t(-1)) return false;
    out.assign(buffer, size_t(op - buffer));
    return true;
  }

 private:
  iconv_t cd_;
};

std::string ours(KanjiCode from, KanjiCode to, const std::string& in, int& result) {
  KanjiConverter kanji;
  uint8_t out[8];
  uint32_t length = 0;
  result = kanji.convertBuffer(from, to, reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

// Where the converter deliberately differs from the JIS standard converters: the
// full-width reverse solidus. Code page 932 decodes Shift-JIS 0x815F as U+FF3C, which the
// remapping turns into U+005C, the Shift-JIS byte 0x5C; EUC-JP has no YEN SIGN at 0x5C,
// so U+005C goes to EUC-JP as the byte 0x5C too.
struct Exception {
  std::string eucToSjis, sjisToEuc;
};
const std::map<uint16_t, Exception> kStandardExceptions = {
    {0x2140, {"\x5C", "\x5C"}},
};

// JIS X 0208-1990 as a set: isJis0208 admits eleven more cells that hold no character.
bool isJis0208Character(uint16_t jis) {
  const int row = (jis >> 8) - 0x20, cell = (jis & 0xFF) - 0x20;
  if ((row == 3 && cell == 64) || (row == 7 && cell >= 82)) return false;
  return isJis0208(jis);
}

TEST(KanjiAgainstIconv, EveryJisX0208CharacterBothWays) {
  Iconv eucToSjis("SHIFT_JIS", "EUC-JP"), sjisToEuc("EUC-JP", "SHIFT_JIS");
  ASSERT_TRUE(eucToSjis.ok() && sjisToEuc.ok()) << "glibc's iconv modules are missing";
  int characters = 0;
  for (int row = 0x21; row <= 0x7E; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      const uint16_t jis = uint16_t(row << 8 | cell);
      const std::string euc{char(row | 0x80), char(cell | 0x80)};
      const uint16_t s = jisToSjis(jis);
      const std::string sjis{char(s >> 8), char(s & 0xFF)};
      int r1 = 0, r2 = 0;
      const std::string gotSjis = ours(EucJp, ShiftJis, euc, r1);
      const std::string gotEuc = ours(ShiftJis, EucJp, sjis, r2);
      if (!isJis0208Character(jis)) {
        ASSERT_EQ(r1, -1) << std::hex << jis;
        if (isJis0208(jis)) {
          ASSERT_EQ(r2, -1) << std::hex << jis;
        }
        continue;
      }
      ++characters;
      std::string wantSjis, wantEuc;
      ASSERT_TRUE(eucToSjis.run(euc, wantSjis)) << std::hex << jis;
      ASSERT_TRUE(sjisToEuc.run(sjis, wantEuc)) << std::hex << jis;
      // The standard forms themselves, as iconv has them.
      ASSERT_EQ(wantSjis, sjis) << std::hex << jis;
      ASSERT_EQ(wantEuc, euc) << std::hex << jis;
      const auto exception = kStandardExceptions.find(jis);
      if (exception != kStandardExceptions.end()) {
        wantSjis = exception->second.eucToSjis;
        wantEuc = exception->second.sjisToEuc;
      }
      ASSERT_EQ(r1, 0) << std::hex << jis;
      ASSERT_EQ(gotSjis, wantSjis) << std::hex << jis;
      ASSERT_EQ(r2, 0) << std::hex << jis;
      ASSERT_EQ(gotEuc, wantEuc) << std::hex << jis;
    }
  }
  EXPECT_EQ(characters, 6879);
}

// The generated tables hold glibc's CP932 converter's choices (a separate source from the
// character map they were made from), except where the tables follow Windows and where
// iconv accepts extra characters that the converter reaches through its remapping.
TEST(KanjiAgainstIconv, TablesMatchTheCp932Converter) {
  Iconv decode("UTF-16LE", "CP932"), encode("CP932", "UTF-16LE");
  ASSERT_TRUE(decode.ok() && encode.ok());
  auto utf16 = [](uint16_t u) { return std::string{char(u & 0xFF), char(u >> 8)}; };

  for (int code = 0xA0; code <= 0xEAFC; ++code) {
    const int lead = code >> 8;
    const bool single = code <= 0xDF;
    const bool tableRow = (lead >= 0x81 && lead <= 0x84) || (lead >= 0x87 && lead <= 0x9F) || lead >= 0xE0;
    if (!single && !tableRow) continue;
    const std::string bytes = single ? std::string(1, char(code)) : std::string{char(lead), char(code & 0xFF)};
    std::string out;
    const uint16_t want = decode.run(bytes, out) && out.size() == 2 ? uint16_t(uint8_t(out[0]) | uint8_t(out[1]) << 8) : 0;
    // Windows decodes 0xA0 as U+F8F0; glibc has no character there.
    const uint16_t expected = code == 0xA0 ? 0xF8F0 : want;
    ASSERT_EQ(cp932::forward(uint16_t(code)), expected) << std::hex << code;
  }

  // glibc's CP932 also encodes these; the converter's remapping reaches the same codes
  // from their code page 932 characters instead, and U+2014 never comes out of a decode.
  const std::map<uint16_t, uint16_t> extraInIconv = {
      {0x00A2, 0x8191}, {0x00A3, 0x8192}, {0x00A5, 0x5C},   {0x00AC, 0x81CA}, {0x2014, 0x815C},
      {0x2016, 0x8161}, {0x203E, 0x7E},   {0x2212, 0x817C}, {0x301C, 0x8160},
  };
  for (int u = 0x80; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    std::string out;
    uint16_t want = 0;
    if (encode.run(utf16(uint16_t(u)), out)) want = out.size() == 1 ? uint8_t(out[0]) : uint16_t(uint8_t(out[0]) << 8 | uint8_t(out[1]));
    const auto extra = extraInIconv.find(uint16_t(u));
    if (extra != extraInIconv.end()) {
      ASSERT_EQ(want, extra->second) << std::hex << u;
      want = 0;
    }
    if (u == 0xF8F0) want = 0xA0;
    ASSERT_EQ(cp932::reverse(uint16_t(u)), want) << std::hex << u;
  }
}

}  // namespace
}  // namespace kestrel
