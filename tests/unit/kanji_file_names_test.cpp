// The forms of a file name: partner name <-> engine name, the path in the current folder,
// and the host code page helpers.
#include "kanji/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "kanji/kanji_converter.h"

namespace kestrel {
namespace {

TEST(FileNames, PartnerNamesBothWays) {
  const struct {
    const char* what;
    bool euc;
    std::string partner;  // on the line
    std::string engine;   // in the engine and on the disk
    bool backTheSame;     // nameToPartner(engine) gives partner again
  } cases[] = {
      {"plain name, conversion off", false, "report.txt", "report.txt", true},
      {"EUC-JP bytes pass unconverted when off", false, "\xA4\xA2.txt", "\xA4\xA2.txt", true},
      {"EUC-JP name", true, "\xA4\xA2.txt", "\x82\xA0.txt", true},
      {"half-width katakana name", true, "\x8E\xB1.txt", "\xB1.txt", true},
      {"ASCII name with conversion on", true, "a-b_c.TXT", "a-b_c.TXT", true},
      {"EUC-JP name cut inside a character", true, "ab\xA4", "ab\xA4", false},
      {"EUC-JP name that does not decode", true, "\x8F\xB0\xA1.txt", "\x8F\xB0\xA1.txt", false},
      {"empty name", true, "", "", true},
  };
  for (const auto& c : cases) {
    KanjiConverter kanji;
    EXPECT_EQ(nameFromPartner(c.partner, c.euc, kanji), c.engine) << c.what;
    if (c.backTheSame) {
      EXPECT_EQ(nameToPartner(c.engine, c.euc, kanji), c.partner) << c.what;
    }
  }
}

TEST(FileNames, ShiftJisNameToAnEucJpPartner) {
  KanjiConverter kanji;
  // A tilde and a backslash are carried through as the same bytes both ways.
  EXPECT_EQ(nameToPartner("\x82\xA0~1.txt", true, kanji), "\xA4\xA2~1.txt");
  EXPECT_EQ(nameFromPartner("\xA4\xA2~1.txt", true, kanji), "\x82\xA0~1.txt");
  EXPECT_EQ(nameToPartner("a\\b", true, kanji), "a\\b");
  // A NEC row 13 character has no JIS X 0208 code.
  EXPECT_EQ(nameToPartner("\x87\x40.txt", true, kanji), "\x87\x40.txt");
}

TEST(FileNames, NameStopsAtItsTerminator) {
  KanjiConverter kanji;
  EXPECT_EQ(nameFromPartner(std::string("a.txt\0junk", 10), false, kanji), "a.txt");
  EXPECT_EQ(nameToPartner(std::string("\x82\xA0\0\xFF", 4), true, kanji), "\xA4\xA2");
}

// Names on a UTF-8 machine: the partner's code <-> UTF-8.
TEST(FileNames, NamesInThePartnersCode) {
  const struct {
    const char* what;
    NameCode code;
    std::string partner;  // on the line
    std::string engine;   // in the engine and on the disk
    bool backTheSame;     // toPartnerName(engine) gives partner again
  } cases[] = {
      {"UTF-8 name travels as it is", NameCode::Utf8, "日本語.txt", "日本語.txt", true},
      {"Shift-JIS bytes with the UTF-8 default", NameCode::Utf8, "\x93\xFA\x96\x7B.txt", "日本.txt",
       false},
      {"Shift-JIS 0x5C trail byte with the UTF-8 default", NameCode::Utf8, "\x95\x5C.txt", "表.txt",
       false},
      {"neither UTF-8 nor Shift-JIS keeps its bytes", NameCode::Utf8, "a\x80\xFF", "a\x80\xFF",
       true},
      {"cut Shift-JIS keeps its bytes", NameCode::Utf8, "ab\x88", "ab\x88", true},
      {"Shift-JIS name", NameCode::ShiftJis, "\x93\xFA\x96\x7B~1.txt", "日本~1.txt", true},
      {"Shift-JIS NEC row 13", NameCode::ShiftJis, "\x87\x40.txt", "①.txt", true},
      {"Shift-JIS half-width katakana", NameCode::ShiftJis, "\xB1.txt", "\uFF71.txt", true},
      {"UTF-8 from a Shift-JIS partner keeps its bytes", NameCode::ShiftJis, "\xE3\x81\x82\x80",
       "\xE3\x81\x82\x80", false},
      {"EUC-JP name", NameCode::EucJp, "\xA4\xA2.txt", "あ.txt", true},
      {"EUC-JP half-width katakana", NameCode::EucJp, "\x8E\xB1.txt", "\uFF71.txt", true},
      {"EUC-JP tilde", NameCode::EucJp, "a~b.txt", "a~b.txt", true},
      {"EUC-JP cut inside a character", NameCode::EucJp, "ab\xA4", "ab\xA4", false},
      {"EUC-JP JIS X 0212 keeps its bytes", NameCode::EucJp, "\x8F\xB0\xA1.txt", "\x8F\xB0\xA1.txt",
       false},
      // Conversion can make separators and dot names out of other bytes: the receiver's
      // checks come after it.
      {"EUC-JP single shifts that give \"..\"", NameCode::EucJp, "\x8E.\x8E.", "..", false},
      {"EUC-JP single shift that gives a slash", NameCode::EucJp, "..\x8E/x", "../x", false},
      {"EUC-JP full-width reverse solidus", NameCode::EucJp,
       "a\xA1\xC0"
       "b",
       "a\\b", false},
      {"name that is only a terminator", NameCode::ShiftJis, std::string("\0\x82\xA0", 3), "",
       false},
      {"empty name", NameCode::EucJp, "", "", false},
  };
  for (const auto& c : cases) {
    KanjiConverter kanji;
    EXPECT_EQ(nameFromPartner(c.partner, c.code, kanji), c.engine) << c.what;
    if (c.backTheSame) {
      const PartnerName sent = toPartnerName(c.engine, c.code, kanji);
      EXPECT_EQ(sent.refusal, "") << c.what;
      EXPECT_EQ(sent.bytes, c.partner) << c.what;
    }
  }
}

// A file goes under its own name, whole, or is refused with the reason: never under
// another name (cut at a separator byte, shortened, or with characters replaced).
TEST(FileNames, NamesGoWholeOrAreRefused) {
  const struct {
    NameCode code;
    std::string engine;
    std::string partner;  // "" when refused
    std::string reason;   // a part of the refusal
  } cases[] = {
      // 0x5C and 0x7C as second bytes of Shift-JIS characters are parts of them.
      {NameCode::ShiftJis, "表ソ.txt", "\x95\x5C\x83\x5C.txt", ""},
      {NameCode::ShiftJis, "能|ポ", "\x94\x5C|\x83\x7C", ""},
      {NameCode::EucJp, "表ソ.txt", "\xC9\xBD\xA5\xBD.txt", ""},
      {NameCode::Utf8, "表ソ.txt", "表ソ.txt", ""},
      {NameCode::Utf8, "\U0001F600.txt", "\U0001F600.txt", ""},
      {NameCode::ShiftJis, ".profile", ".profile", ""},
      {NameCode::ShiftJis, "a..b", "a..b", ""},
      // Not well-formed UTF-8 (a name in another code on the disk): sent as it is, its
      // Shift-JIS characters whole.
      {NameCode::ShiftJis, "\x93\xFA\x95\x5C.txt", "\x93\xFA\x95\x5C.txt", ""},
      {NameCode::EucJp, "a\xE6\x97", "a\xE6\x97", ""},
      // A "\" of the host's name is a byte of the name: it goes as it is.
      {NameCode::Utf8, "dir\\x.txt", "dir\\x.txt", ""},
      {NameCode::ShiftJis, "trailing\\", "trailing\\", ""},
      {NameCode::EucJp, "\u8868\\", "\xC9\xBD\\", ""},
      {NameCode::Utf8, "\x93\xFA\x95\x5C.txt", "\x93\xFA\x95\x5C.txt", ""},
      // A "/" never: the receiver would keep only what follows it.
      {NameCode::Utf8, "a/b", "", "folder separator"},
      // A character that becomes a separator in the partner's code.
      {NameCode::EucJp, "a\uFF3Cb", "", "folder separator"},
      // Characters with no form in the partner's code are named.
      {NameCode::ShiftJis, "\U0001F600 \u00A5100.txt", "",
       "'\U0001F600' in its name, which has no form in shift-jis"},
      {NameCode::ShiftJis, "caf\u00E9.txt", "", "'\u00E9'"},
      {NameCode::EucJp, "\u2460日本.txt", "", "'\u2460'"},
      // No name, or dots only.
      {NameCode::Utf8, "", "", "no name"},
      {NameCode::ShiftJis, ".", "", "dots only"},
      {NameCode::Utf8, "..", "", "dots only"},
      {NameCode::EucJp, "...", "", "dots only"},
      {NameCode::EucJp, "\uFEFF", "", "no name left"},
      {NameCode::Utf8, std::string("a\0b", 3), "", "NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    KanjiConverter kanji;
    const PartnerName sent = toPartnerName(c.engine, c.code, kanji);
    EXPECT_EQ(sent.bytes, c.partner);
    if (c.reason.empty()) {
      EXPECT_FALSE(sent.refused()) << sent.refusal;
    } else {
      EXPECT_NE(sent.refusal.find(c.reason), std::string::npos) << sent.refusal;
    }
  }
}

// Names at and beyond the engine's 2000-byte bound convert whole in both directions.
TEST(FileNames, LongNames) {
  KanjiConverter kanji;
  std::string sjis, utf8;
  for (int i = 0; i < 1000; ++i) sjis += "\x93\xFA", utf8 += "日";
  EXPECT_EQ(nameFromPartner(sjis, NameCode::Utf8, kanji), utf8);
  EXPECT_EQ(nameFromPartner(sjis, NameCode::ShiftJis, kanji), utf8);
  EXPECT_EQ(toPartnerName(utf8, NameCode::ShiftJis, kanji).bytes, sjis);
  const std::string wide(2000, '\xB1');  // half-width katakana: three UTF-8 bytes each
  std::string wideUtf8;
  for (int i = 0; i < 2000; ++i) wideUtf8 += "\uFF71";
  EXPECT_EQ(nameFromPartner(wide, NameCode::ShiftJis, kanji), wideUtf8);
  // A character without a form at the end of a long name is still found and named.
  const PartnerName refused =
      toPartnerName(std::string(2000, 'x') + "\U0001F600", NameCode::EucJp, kanji);
  EXPECT_EQ(refused.refusal, "has '\U0001F600' in its name, which has no form in euc-jp");
}

TEST(FileNames, HostCodePageRoundTrip) {
  // ASCII, a two-byte, a three-byte and a four-byte UTF-8 sequence.
  const std::string utf8 = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";
  const std::u16string wide = u"a\u00E9\u65E5\U0001F600";
  EXPECT_EQ(AnsiToWide(utf8), wide);
  EXPECT_EQ(WideToAnsi(wide), utf8);
  EXPECT_EQ(WideToAnsiLength(wide), utf8.size());
  EXPECT_EQ(AnsiToWide(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(WideToAnsi(std::u16string(u"ab\0cd", 5)), "ab");
}

TEST(FileNames, MalformedTextBecomesReplacementCharacters) {
  const struct {
    std::string ansi;
    std::u16string wide;
  } cases[] = {
      {"\x82\xA0.txt", u"\uFFFD\uFFFD.txt"},              // a Shift-JIS name on a UTF-8 host
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/" stays harmless
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xE6\x97", u"\uFFFD\uFFFD"},                      // cut at the end
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiToWide(c.ansi), c.wide);
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(FileNames, BoundedLength) {
  EXPECT_EQ(BoundedLength(nullptr), 0u);
  EXPECT_EQ(BoundedLength(""), 0u);
  EXPECT_EQ(BoundedLength("abc"), 3u);
  std::string longest(1999, 'x');
  EXPECT_EQ(BoundedLength(longest.c_str()), 1999u);
  std::string tooLong(2000, 'x');  // the NUL at index 2000 is outside the bound
  EXPECT_EQ(BoundedLength(tooLong.c_str()), 0u);
}

TEST(FileNames, RemoveChar) {
  std::string text = "a\rb\r\r";
  EXPECT_EQ(RemoveChar(text, '\r'), 3);
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(RemoveChar(text, '\r'), 0);
  EXPECT_EQ(text, "ab");
}

}  // namespace
}  // namespace kestrel
