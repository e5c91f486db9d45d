// The converter and its tables against glibc's iconv, an independent implementation of
// the same published mappings.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kanji/cp932_unicode_tables.h"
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
  // false when iconv refuses the input (or leaves part of it unconverted).
  bool run(const std::string& in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> buffer(in.size() * 4 + 16);
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buffer.data();
    size_t ol = buffer.size();
    if (iconv(cd_, &ip, &il, &op, &ol) == size_t(-1)) return false;
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == size_t(-1) || il != 0) return false;
    out.assign(buffer.data(), size_t(op - buffer.data()));
    return true;
  }

 private:
  iconv_t cd_;
};

std::string ours(KanjiCode from, KanjiCode to, const std::string& in, int& result) {
  KanjiConverter kanji;
  uint8_t out[8];
  uint32_t length = 0;
  result = kanji.convertBuffer(from, to, reinterpret_cast<const uint8_t*>(in.data()),
                               uint32_t(in.size()), out, &length);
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
// character map they were made from), except where the tables follow Windows.
TEST(KanjiAgainstIconv, TablesMatchTheCp932Converter) {
  Iconv decode("UTF-16LE", "CP932"), encode("CP932", "UTF-16LE");
  ASSERT_TRUE(decode.ok() && encode.ok());
  auto utf16 = [](uint16_t u) { return std::string{char(u & 0xFF), char(u >> 8)}; };

  for (int code = 0x80; code <= 0xFCFC; ++code) {
    const int lead = code >> 8;
    const bool single = code <= 0xFF;
    if (!single && !cp932::isLead(lead)) continue;
    if (single && cp932::isLead(code)) continue;
    const std::string bytes =
        single ? std::string(1, char(code)) : std::string{char(lead), char(code & 0xFF)};
    std::string out;
    const uint16_t want = decode.run(bytes, out) && out.size() == 2
                              ? uint16_t(uint8_t(out[0]) | uint8_t(out[1]) << 8)
                              : 0;
    // Windows decodes 0xA0 as U+F8F0; glibc has no character there.
    const uint16_t expected = code == 0xA0 ? 0xF8F0 : want;
    ASSERT_EQ(cp932::decodeWhole(uint16_t(code)), expected) << std::hex << code;
  }

  // glibc's CP932 also encodes these; YEN SIGN and OVERLINE are not the ASCII bytes, and
  // EM DASH never comes out of a decode.
  const std::map<uint16_t, uint16_t> extraInIconv = {
      {0x00A5, 0x5C}, {0x2014, 0x815C}, {0x203E, 0x7E}};
  for (int u = 0x80; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    std::string out;
    uint16_t want = 0;
    if (encode.run(utf16(uint16_t(u)), out))
      want = out.size() == 1 ? uint8_t(out[0]) : uint16_t(uint8_t(out[0]) << 8 | uint8_t(out[1]));
    const auto extra = extraInIconv.find(uint16_t(u));
    if (extra != extraInIconv.end()) {
      ASSERT_EQ(want, extra->second) << std::hex << u;
      want = 0;
    }
    if (u == 0xF8F0) want = 0xA0;
    ASSERT_EQ(cp932::encodeWhole(uint16_t(u)), want) << std::hex << u;
  }
}

// Text with backslashes and tildes (paths, home folders, regular expressions) between
// Shift-JIS and EUC-JP, against glibc's CP932 and EUC-JP converters, which read both bytes
// as ASCII. A 0x5C or 0x7E trail byte stays part of its character.
TEST(KanjiAgainstIconv, BackslashAndTildeBetweenShiftJisAndEucJp) {
  Iconv sjisToEuc("EUC-JP", "CP932"), eucToSjis("CP932", "EUC-JP");
  ASSERT_TRUE(sjisToEuc.ok() && eucToSjis.ok()) << "glibc's iconv modules are missing";
  const std::string texts[] = {
      "C:\\Users\\taro\\memo.txt\r\n",
      "~/docs/~backup ~\n",
      "\x93\xFA\x96\x7B\\\x8C\xEA~\x83\x5C\x83\x74\x83\x67",  // kanji, 0x5C trail bytes
      "\x95\x5C\\\xB1~\xDF\\",                                // 0x5C trail, half-width kana
      "grep '^\\s*~' \x82\xA0.txt",
  };
  for (const std::string& sjis : texts) {
    std::string wantEuc, gotEuc, wantSjis, gotSjis;
    ASSERT_TRUE(sjisToEuc.run(sjis, wantEuc)) << sjis;
    KanjiConverter kanji;
    ASSERT_EQ(kanji.convertString(ShiftJis, EucJp, sjis, gotEuc), kKanjiOk) << sjis;
    EXPECT_EQ(gotEuc, wantEuc) << sjis;
    ASSERT_TRUE(eucToSjis.run(gotEuc, wantSjis)) << sjis;
    ASSERT_EQ(kanji.convertString(EucJp, ShiftJis, gotEuc, gotSjis), kKanjiOk) << sjis;
    EXPECT_EQ(gotSjis, wantSjis) << sjis;
    EXPECT_EQ(gotSjis, sjis);
  }
}

// The conversions with UTF-8 against glibc's CP932 (Shift-JIS) and EUC-JP-MS (EUC-JP
// with code page 932's Unicode forms): every code page 932 code both ways between
// Shift-JIS and UTF-8, every Unicode character from UTF-8 to Shift-JIS, and every
// JIS X 0208 character, half-width katakana and ASCII both ways between EUC-JP and
// UTF-8. Where the converter deliberately differs, kUtf8Exceptions says what it gives.
enum Way { SjisToUtf8, Utf8ToSjis, EucToUtf8, Utf8ToEuc };
struct Outcome {
  bool converts;
  std::string output;
};
std::string utf8(uint32_t u) {
  if (u < 0x80) return std::string(1, char(u));
  if (u < 0x800) return {char(0xC0 | u >> 6), char(0x80 | (u & 0x3F))};
  return {char(0xE0 | u >> 12), char(0x80 | (u >> 6 & 0x3F)), char(0x80 | (u & 0x3F))};
}
const std::map<std::pair<Way, std::string>, Outcome> kUtf8Exceptions = {
    // Windows decodes 0xA0 as U+F8F0 and back; glibc has no character there.
    {{SjisToUtf8, "\xA0"}, {true, utf8(0xF8F0)}},
    {{Utf8ToSjis, utf8(0xF8F0)}, {true, "\xA0"}},
    // YEN SIGN and OVERLINE are not the ASCII bytes 0x5C and 0x7E (a backslash or tilde
    // in a name would change its meaning); EM DASH never comes out of code page 932.
    {{Utf8ToSjis, utf8(0x00A5)}, {false, ""}},
    {{Utf8ToSjis, utf8(0x203E)}, {false, ""}},
    {{Utf8ToSjis, utf8(0x2014)}, {false, ""}},
    // A byte-order mark at the start of UTF-8 is dropped.
    {{Utf8ToSjis, utf8(0xFEFF)}, {true, ""}},
    // EUC-JP <-> UTF-8 goes through Shift-JIS, where the full-width reverse solidus is
    // the byte 0x5C (see the JIS X 0208 exception above).
    {{EucToUtf8, "\xA1\xC0"}, {true, "\\"}},
    {{Utf8ToEuc, utf8(0xFF3C)}, {true, "\\"}},
    // Single-shifted 0xA0 is Shift-JIS 0xA0.
    {{EucToUtf8, "\x8E\xA0"}, {true, utf8(0xF8F0)}},
    {{Utf8ToEuc, utf8(0xF8F0)}, {true, "\x8E\xA0"}},
};

struct Utf8Check {
  Iconv sjisToUtf8{"UTF-8", "CP932"}, utf8ToSjis{"CP932", "UTF-8"};
  Iconv eucToUtf8{"UTF-8", "EUC-JP-MS"}, utf8ToEuc{"EUC-JP-MS", "UTF-8"};
  int checked = 0;

  // Ours against iconv (or the exception) for one input; returns what ours gave.
  Outcome check(Way way, const std::string& input) {
    static const KanjiCode from[] = {ShiftJis, Utf8, EucJp, Utf8},
                           to[] = {Utf8, ShiftJis, Utf8, EucJp};
    Iconv* reference[] = {&sjisToUtf8, &utf8ToSjis, &eucToUtf8, &utf8ToEuc};
    Outcome want;
    want.converts = reference[way]->run(input, want.output);
    const auto exception = kUtf8Exceptions.find({way, input});
    if (exception != kUtf8Exceptions.end()) {
      EXPECT_NE(std::tie(want.converts, want.output),
                std::tie(exception->second.converts, exception->second.output))
          << "not an exception any more: " << way << " " << hex(input);
      want = exception->second;
    }
    KanjiConverter kanji;
    Outcome got;
    got.converts = kanji.convertString(from[way], to[way], input, got.output) == kKanjiOk;
    if (!got.converts) got.output.clear();
    if (!want.converts) want.output.clear();
    EXPECT_EQ(got.converts, want.converts) << way << " " << hex(input);
    EXPECT_EQ(hex(got.output), hex(want.output)) << way << " " << hex(input);
    ++checked;
    return got;
  }

  static std::string hex(const std::string& bytes) {
    std::string text;
    char part[4];
    for (unsigned char b : bytes) {
      std::snprintf(part, sizeof part, "%02X ", b);
      text += part;
    }
    return text;
  }
};

TEST(KanjiAgainstIconv, Utf8BothWaysWithCp932AndEucJpMs) {
  Utf8Check c;
  ASSERT_TRUE(c.sjisToUtf8.ok() && c.utf8ToSjis.ok() && c.eucToUtf8.ok() && c.utf8ToEuc.ok())
      << "glibc's iconv modules are missing";
  // Every Shift-JIS code, and back from what it decodes to.
  std::vector<std::string> sjisCodes;
  for (int b = 0; b < 256; ++b)
    if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)))
      sjisCodes.push_back(std::string(1, char(b)));
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    for (int trail = 0; trail < 256; ++trail)
      sjisCodes.push_back(std::string{char(lead), char(trail)});
  }
  int characters = 0;
  for (const std::string& code : sjisCodes) {
    const Outcome decoded = c.check(SjisToUtf8, code);
    if (!decoded.converts) continue;
    ++characters;
    c.check(Utf8ToSjis, decoded.output);
  }
  EXPECT_EQ(characters, 9795 + 1);  // the entries of glibc's map, and 0xA0
  // Every other Unicode character to Shift-JIS: nothing more than code page 932 holds.
  for (uint32_t u = 0x80; u <= 0xFFFF; ++u)
    if (u < 0xD800 || u > 0xDFFF) c.check(Utf8ToSjis, utf8(u));

  // JIS X 0208 characters, half-width katakana and ASCII between EUC-JP and UTF-8.
  std::vector<std::string> eucCodes;
  for (int b = 0; b < 0x80; ++b) eucCodes.push_back(std::string(1, char(b)));
  for (int b = 0xA0; b <= 0xDF; ++b) eucCodes.push_back(std::string{char(0x8E), char(b)});
  for (int row = 0x21; row <= 0x7E; ++row)
    for (int cell = 0x21; cell <= 0x7E; ++cell)
      if (isJis0208Character(uint16_t(row << 8 | cell)))
        eucCodes.push_back(std::string{char(row | 0x80), char(cell | 0x80)});
  for (const std::string& code : eucCodes) {
    const Outcome decoded = c.check(EucToUtf8, code);
    ASSERT_TRUE(decoded.converts) << Utf8Check::hex(code);
    c.check(Utf8ToEuc, decoded.output);
  }
  EXPECT_EQ(eucCodes.size(), 128u + 64u + 6879u);
}

}  // namespace
}  // namespace kestrel
