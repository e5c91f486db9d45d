// KanjiConverter::convertFile through the file layer: whole files, files that
// cannot be opened, and what the output holds when a conversion stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kanji/kanji_converter.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

bool hostExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class ConvertFile : public ::testing::Test {
 protected:
  TempDir dir;
  FileSystem fs{dir.path()};
  KanjiConverter kanji;
};

TEST_F(ConvertFile, RoundTripAcrossTheFileBuffer) {
  // A kanji straddles the 64 KiB read buffer of the input, a katakana pair that of the
  // output; text with line ends and half-width katakana around them.
  std::string sjis(65535, 'a');
  sjis += "\x93\xFA\x96\x7B\r\n";
  sjis += std::string(30000, 'b') + "\xB1\xB2\r\n";
  for (int i = 0; i < 500; ++i) sjis += "\x8C\xEA\x82\xA0\x83\x41 line\r\n";
  writeFile(dir.file("in.txt"), sjis);

  ASSERT_EQ(kanji.convertFile(fs, ShiftJis, EucJp, dir.file("in.txt"), dir.file("euc.txt")), 0);
  const std::string euc = readFile(dir.file("euc.txt"));
  EXPECT_EQ(euc.substr(65535, 6), "\xC6\xFC\xCB\xDC\r\n");
  EXPECT_EQ(euc.substr(65535 + 6 + 30000, 4), "\x8E\xB1\x8E\xB2");

  ASSERT_EQ(kanji.convertFile(fs, EucJp, ShiftJis, dir.file("euc.txt"), dir.file("back.txt")), 0);
  EXPECT_EQ(readFile(dir.file("back.txt")), sjis);
  EXPECT_EQ(kanji.lastFailure(), KanjiFailure::None);
}

TEST_F(ConvertFile, Utf8RoundTripsAcrossTheFileBuffer) {
  // A three-byte character straddles the 64 KiB read buffer of the input.
  std::string utf8(65535, 'a');
  utf8 += "日本\r\n";
  for (int i = 0; i < 3000; ++i) utf8 += "語あア\uFF71 line\r\n";
  writeFile(dir.file("in.txt"), utf8);
  for (KanjiCode code : {ShiftJis, EucJp}) {
    ASSERT_EQ(kanji.convertFile(fs, Utf8, code, dir.file("in.txt"), dir.file("out.txt")), 0)
        << kanjiCodeName(code);
    ASSERT_EQ(kanji.convertFile(fs, code, Utf8, dir.file("out.txt"), dir.file("back.txt")), 0)
        << kanjiCodeName(code);
    EXPECT_EQ(readFile(dir.file("back.txt")), utf8) << kanjiCodeName(code);
  }
  EXPECT_EQ(readFile(dir.file("out.txt")).substr(65535, 6), "\xC6\xFC\xCB\xDC\r\n");
}

TEST_F(ConvertFile, ReplacesAnExistingOutput) {
  writeFile(dir.file("in.txt"), "new");
  writeFile(dir.file("out.txt"), "an older and longer text");
  ASSERT_EQ(kanji.convertFile(fs, ShiftJis, EucJp, dir.file("in.txt"), dir.file("out.txt")), 0);
  EXPECT_EQ(readFile(dir.file("out.txt")), "new");
}

TEST_F(ConvertFile, MissingInputMakesNoOutput) {
  EXPECT_EQ(kanji.convertFile(fs, ShiftJis, EucJp, dir.file("missing.txt"), dir.file("out.txt")),
            -1);
  EXPECT_EQ(kanji.lastFailure(), KanjiFailure::OpenInput);
  EXPECT_EQ(kanji.lastFailureOffset(), -1);
  EXPECT_FALSE(hostExists(dir.file("out.txt")));
}

TEST_F(ConvertFile, OutputThatCannotBeCreated) {
  writeFile(dir.file("in.txt"), "text");
  EXPECT_EQ(kanji.convertFile(fs, ShiftJis, EucJp, dir.file("in.txt"),
                              dir.file("no such folder/out.txt")),
            -1);
  EXPECT_EQ(kanji.lastFailure(), KanjiFailure::CreateOutput);
  // A path that would leave the root is refused the same way.
  EXPECT_EQ(kanji.convertFile(fs, ShiftJis, EucJp, dir.file("in.txt"), dir.file("../out.txt")), -1);
  EXPECT_EQ(kanji.lastFailure(), KanjiFailure::CreateOutput);
  EXPECT_EQ(readFile(dir.file("in.txt")), "text");
}

TEST_F(ConvertFile, OutputOntoItsOwnInputIsRefusedBeforeTruncating) {
  writeFile(dir.file("in.txt"), "\x82\xA0 text");
  ASSERT_EQ(::symlink("in.txt", dir.file("alias.txt").c_str()), 0);
  EXPECT_EQ(kanji.convertFile(fs, ShiftJis, EucJp, dir.file("in.txt"), dir.file("in.txt")), -1);
  EXPECT_EQ(kanji.lastFailure(), KanjiFailure::SameFile);
  EXPECT_EQ(kanji.convertFile(fs, ShiftJis, EucJp, dir.file("alias.txt"), dir.file("in.txt")), -1);
  EXPECT_EQ(readFile(dir.file("in.txt")), "\x82\xA0 text");
}

TEST_F(ConvertFile, StopsInTheMiddleKeepingWhatWasConverted) {
  const struct {
    KanjiCode from, to;
    std::string input;
    int result;
    std::string output;
    int64_t offset;
  } cases[] = {
      {ShiftJis, EucJp,
       "\x82\xA0\r\nabc\xFA\x40"
       "def",
       -1, "\xA4\xA2\r\nabc", 7},
      {ShiftJis, EucJp,
       "abc\x87\x40"
       "def",
       -1, "abc", 3},
      {ShiftJis, EucJp, "abc\x88", 2, "abc", 3},
      {EucJp, ShiftJis, "\xA4\xA2z\x8F", 2, "\x82\xA0z", 3},
      {EucJp, ShiftJis, "ok\x8F\xB0\xA1", -1, "ok", 2},
      {Utf8, ShiftJis, "あ\r\n\xE6\x97", 2, "\x82\xA0\r\n", 5},
      {Utf8, EucJp, "ab\xC0\xAF", -1, "ab", 2},
      {ShiftJis, Utf8, "\x82\xA0\xFF", -1, "あ", 2},
  };
  for (const auto& c : cases) {
    writeFile(dir.file("in.txt"), c.input);
    EXPECT_EQ(kanji.convertFile(fs, c.from, c.to, dir.file("in.txt"), dir.file("out.txt")),
              c.result);
    EXPECT_EQ(readFile(dir.file("out.txt")), c.output);
    EXPECT_EQ(kanji.lastFailureOffset(), c.offset);
  }
}

// A full disk: /dev/full accepts the open and refuses every write.
TEST(ConvertFileToFullDisk, WriteFailureIsReported) {
  struct stat st {};
  // Without the device, creating the output would make a plain file in its place.
  if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full device";
  TempDir dir;
  writeFile(dir.file("in.txt"), std::string(100000, 'x'));
  const std::string input = dir.file("in.txt");
  FileSystem root("/");
  KanjiConverter kanji;
  // Through one root: the device folder is below "/".
  EXPECT_EQ(kanji.convertFile(root, ShiftJis, EucJp, input, "/dev/full"), -1);
  EXPECT_EQ(kanji.lastFailure(), KanjiFailure::Write);
  EXPECT_TRUE(isDiskFull(kanji.lastFileError())) << kanji.lastFileError().message();
  EXPECT_EQ(kanji.lastFailureOffset(), -1);
  // A short text that stays in the buffer fails at the close.
  writeFile(dir.file("in.txt"), "x");
  EXPECT_EQ(kanji.convertFile(root, ShiftJis, EucJp, input, "/dev/full"), -1);
  EXPECT_EQ(kanji.lastFailure(), KanjiFailure::Write);
}

}  // namespace
}  // namespace kestrel
