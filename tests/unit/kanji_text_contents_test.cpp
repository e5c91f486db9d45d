// Text contents between this machine's text code and the partner's, and the option
// names of the text and name codes.
#include "kanji/text_contents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kanji/file_names.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// The same text in each code.
const std::string kUtf8 = "日本語 \u30A2\uFF71~\r\n";
const std::string kShiftJis = "\x93\xFA\x96\x7B\x8C\xEA \x83\x41\xB1~\r\n";
const std::string kEucJp = "\xC6\xFC\xCB\xDC\xB8\xEC \xA5\xA2\x8E\xB1~\r\n";

const std::string& textIn(TextCode code) {
  return code == TextCode::Utf8 ? kUtf8 : code == TextCode::ShiftJis ? kShiftJis : kEucJp;
}

TEST(TextContents, BetweenThisMachinesCodeAndThePartners) {
  for (TextCode local : {TextCode::Utf8, TextCode::ShiftJis}) {
    for (TextCode partner : {TextCode::Utf8, TextCode::ShiftJis, TextCode::EucJp}) {
      const std::string what = std::string(textCodeName(local)) + " / " + textCodeName(partner);
      // A tilde cannot go between Shift-JIS and EUC-JP (there it is OVERLINE).
      const bool tilde = !(local == TextCode::ShiftJis && partner == TextCode::EucJp);
      std::string received = textIn(partner), sent = textIn(local);
      if (!tilde) received.erase(received.find('~'), 1), sent.erase(sent.find('~'), 1);
      KanjiConverter kanji;
      std::string out;
      const int expected = textNeedsConversion(local, partner) ? kKanjiOk : kKanjiUnchanged;
      EXPECT_EQ(textNeedsConversion(local, partner), local != partner) << what;
      EXPECT_EQ(convertReceivedText(kanji, local, partner, received, out), expected) << what;
      EXPECT_EQ(out, sent) << what;
      EXPECT_EQ(convertSentText(kanji, local, partner, sent, out), expected) << what;
      EXPECT_EQ(out, received) << what;
    }
  }
}

TEST(TextContents, EqualCodesLeaveEvenBadTextAlone) {
  KanjiConverter kanji;
  std::string out;
  EXPECT_EQ(convertReceivedText(kanji, TextCode::Utf8, TextCode::Utf8, "\xFF\xFE", out),
            kKanjiUnchanged);
  EXPECT_EQ(out, "\xFF\xFE");
  EXPECT_EQ(convertSentText(kanji, TextCode::Utf8, TextCode::EucJp, "ok\xFF", out), kKanjiFailed);
  EXPECT_EQ(out, "ok");
}

TEST(TextContents, Files) {
  TempDir dir;
  FileSystem fs(dir.path());
  KanjiConverter kanji;
  writeFile(dir.file("received.txt"), kEucJp);
  EXPECT_EQ(convertReceivedTextFile(kanji, fs, TextCode::Utf8, TextCode::EucJp,
                                    dir.file("received.txt"), dir.file("final.txt")),
            kKanjiOk);
  EXPECT_EQ(readFile(dir.file("final.txt")), kUtf8);
  EXPECT_EQ(convertSentTextFile(kanji, fs, TextCode::Utf8, TextCode::ShiftJis,
                                dir.file("final.txt"), dir.file("sent.txt")),
            kKanjiOk);
  EXPECT_EQ(readFile(dir.file("sent.txt")), kShiftJis);
  // Equal codes: no output file is made, the caller uses the file as it is.
  struct stat st {};
  EXPECT_EQ(convertSentTextFile(kanji, fs, TextCode::Utf8, TextCode::Utf8, dir.file("final.txt"),
                                dir.file("same.txt")),
            kKanjiUnchanged);
  EXPECT_NE(::stat(dir.file("same.txt").c_str(), &st), 0);
  // Text that is not in the partner's code fails like any conversion.
  EXPECT_EQ(convertReceivedTextFile(kanji, fs, TextCode::ShiftJis, TextCode::Utf8,
                                    dir.file("received.txt"), dir.file("bad.txt")),
            kKanjiFailed);
  EXPECT_EQ(kanji.lastFailureOffset(), 0);
}

// The option names of both scoped codes: each code's name parses back to it, in any
// letter case; other spellings are refused and leave the code as it was.
template <class Code>
void expectCodeNames(const char* (*name)(Code), bool (*parse)(std::string_view, Code&)) {
  for (Code code : {Code::Utf8, Code::ShiftJis, Code::EucJp}) {
    Code parsed = code == Code::Utf8 ? Code::EucJp : Code::Utf8;
    EXPECT_TRUE(parse(name(code), parsed)) << name(code);
    EXPECT_EQ(parsed, code);
  }
  Code code = Code::Utf8;
  EXPECT_TRUE(parse("EUC-JP", code));
  EXPECT_EQ(code, Code::EucJp);
  for (const char* other : {"sjis", "utf8", ""}) {
    EXPECT_FALSE(parse(other, code)) << other;
    EXPECT_EQ(code, Code::EucJp);
  }
  EXPECT_STREQ(name(Code::ShiftJis), "shift-jis");
}

TEST(TextContents, CodeNames) {
  expectCodeNames(textCodeName, parseTextCode);
  expectCodeNames(nameCodeName, parseNameCode);
  EXPECT_TRUE(isLocalTextCode(TextCode::Utf8));
  EXPECT_TRUE(isLocalTextCode(TextCode::ShiftJis));
  EXPECT_FALSE(isLocalTextCode(TextCode::EucJp));
}

}  // namespace
}  // namespace kestrel
