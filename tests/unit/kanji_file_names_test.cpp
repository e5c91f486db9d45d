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

TEST(FileNames, ShiftJisNameThatCannotBeEucJpTravelsUnconverted) {
  KanjiConverter kanji;
  // A tilde and a backslash are OVERLINE and YEN SIGN in Shift-JIS: no EUC-JP form.
  EXPECT_EQ(nameToPartner("\x82\xA0~1.txt", true, kanji), "\x82\xA0~1.txt");
  EXPECT_EQ(nameToPartner("a\\b", true, kanji), "a\\b");
  // A NEC row 13 character has no JIS X 0208 code.
  EXPECT_EQ(nameToPartner("\x87\x40.txt", true, kanji), "\x87\x40.txt");
}

TEST(FileNames, NameStopsAtItsTerminator) {
  KanjiConverter kanji;
  EXPECT_EQ(nameFromPartner(std::string("a.txt\0junk", 10), false, kanji), "a.txt");
  EXPECT_EQ(nameToPartner(std::string("\x82\xA0\0\xFF", 4), true, kanji), "\xA4\xA2");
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
