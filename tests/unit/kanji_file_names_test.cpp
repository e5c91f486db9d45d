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
    bool backTheSame;     // nameToPartner(engine) gives partner again
  } cases[] = {
      {"UTF-8 name travels as it is", NameCode::Utf8, "日本語.txt", "日本語.txt", true},
      {"Shift-JIS bytes with the UTF-8 default", NameCode::Utf8, "\x93\xFA\x96\x7B.txt", "日本.txt", false},
      {"Shift-JIS 0x5C trail byte with the UTF-8 default", NameCode::Utf8, "\x95\x5C.txt", "表.txt", false},
      {"neither UTF-8 nor Shift-JIS keeps its bytes", NameCode::Utf8, "a\x80\xFF", "a\x80\xFF", true},
      {"cut Shift-JIS keeps its bytes", NameCode::Utf8, "ab\x88", "ab\x88", true},
      {"Shift-JIS name", NameCode::ShiftJis, "\x93\xFA\x96\x7B~1.txt", "日本~1.txt", true},
      {"Shift-JIS NEC row 13", NameCode::ShiftJis, "\x87\x40.txt", "①.txt", true},
      {"Shift-JIS half-width katakana", NameCode::ShiftJis, "\xB1.txt", "\uFF71.txt", true},
      {"UTF-8 from a Shift-JIS partner keeps its bytes", NameCode::ShiftJis, "\xE3\x81\x82\x80", "\xE3\x81\x82\x80",
       false},
      {"EUC-JP name", NameCode::EucJp, "\xA4\xA2.txt", "あ.txt", true},
      {"EUC-JP half-width katakana", NameCode::EucJp, "\x8E\xB1.txt", "\uFF71.txt", true},
      {"EUC-JP tilde", NameCode::EucJp, "a~b.txt", "a~b.txt", true},
      {"EUC-JP cut inside a character", NameCode::EucJp, "ab\xA4", "ab\xA4", false},
      {"EUC-JP JIS X 0212 keeps its bytes", NameCode::EucJp, "\x8F\xB0\xA1.txt", "\x8F\xB0\xA1.txt", false},
      // Conversion can make separators and dot names out of other bytes: the receiver's
      // checks come after it.
      {"EUC-JP single shifts that give \"..\"", NameCode::EucJp, "\x8E.\x8E.", "..", false},
      {"EUC-JP single shift that gives a slash", NameCode::EucJp, "..\x8E/x", "../x", false},
      {"EUC-JP full-width reverse solidus", NameCode::EucJp, "a\xA1\xC0" "b", "a\\b", false},
      {"name that is only a terminator", NameCode::ShiftJis, std::string("\0\x82\xA0", 3), "", true},
      {"empty name", NameCode::EucJp, "", "", true},
  };
  for (const auto& c : cases) {
    KanjiConverter kanji;
    EXPECT_EQ(nameFromPartner(c.partner, c.code, kanji), c.engine) << c.what;
    if (c.backTheSame) {
      EXPECT_EQ(nameToPartner(c.engine, c.code, kanji), c.partner.substr(0, c.partner.find('\0'))) << c.what;
    }
  }
}

TEST(FileNames, CharactersWithoutAFormInThePartnersCodeAreReplaced) {
  const struct {
    NameCode code;
    std::string engine, partner;
  } cases[] = {
      {NameCode::ShiftJis, "\U0001F600 \u00A5100.txt", "_ _100.txt"},
      {NameCode::ShiftJis, "caf\u00E9\u00F7.txt", "caf_\x81\x80.txt"},
      {NameCode::EucJp, "①日本.txt", "_\xC6\xFC\xCB\xDC.txt"},
      {NameCode::EucJp, "\uD55C\uAE00", "__"},
      {NameCode::Utf8, "\U0001F600.txt", "\U0001F600.txt"},
      // Not well-formed UTF-8 (a name in another code on the disk): sent as it is.
      {NameCode::ShiftJis, "\x93\xFA.txt", "\x93\xFA.txt"},
      {NameCode::EucJp, "a\xE6\x97", "a\xE6\x97"},
      // A name that would vanish whole is sent as it is.
      {NameCode::EucJp, "\uFEFF", "\uFEFF"},
  };
  for (const auto& c : cases) {
    KanjiConverter kanji;
    EXPECT_EQ(nameToPartner(c.engine, c.code, kanji), c.partner) << c.engine;
  }
  EXPECT_EQ(kNameReplacement, '_');
}

// Names at and beyond the engine's 2000-byte bound convert whole in both directions.
TEST(FileNames, LongNames) {
  KanjiConverter kanji;
  std::string sjis, utf8;
  for (int i = 0; i < 1000; ++i) sjis += "\x93\xFA", utf8 += "日";
  EXPECT_EQ(nameFromPartner(sjis, NameCode::Utf8, kanji), utf8);
  EXPECT_EQ(nameFromPartner(sjis, NameCode::ShiftJis, kanji), utf8);
  EXPECT_EQ(nameToPartner(utf8, NameCode::ShiftJis, kanji), sjis);
  const std::string wide(2000, '\xB1');  // half-width katakana: three UTF-8 bytes each
  std::string wideUtf8;
  for (int i = 0; i < 2000; ++i) wideUtf8 += "\uFF71";
  EXPECT_EQ(nameFromPartner(wide, NameCode::ShiftJis, kanji), wideUtf8);
  std::string replaced = nameToPartner(std::string(500, 'x') + std::string(1500, '\x01') + "\U0001F600", NameCode::EucJp, kanji);
  EXPECT_EQ(replaced.size(), 2001u);
  EXPECT_EQ(replaced.back(), '_');
}

TEST(FileNames, PathInFolder) {
  const struct {
    std::string folder, name, path;
  } cases[] = {
      {"\\", "a.txt", "\\a.txt"},
      {"", "a.txt", "\\a.txt"},
      {"\\Docs", "a.txt", "\\Docs\\a.txt"},
      {"\\Docs\\", "a.txt", "\\Docs\\a.txt"},
      {"\\My Documents\\\xE6\x97\xA5", "KESTRL_TEMP.TMP", "\\My Documents\\\xE6\x97\xA5\\KESTRL_TEMP.TMP"},
  };
  for (const auto& c : cases) EXPECT_EQ(pathInFolder(c.folder, c.name), c.path) << c.folder;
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
      {"\x82\xA0.txt", u"\uFFFD\uFFFD.txt"},  // a Shift-JIS name on a UTF-8 host
      {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong "/" stays harmless
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xE6\x97", u"\uFFFD\uFFFD"},           // cut at the end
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
