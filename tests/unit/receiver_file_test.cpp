// The receiver's file side: the ZFILE information block, names from the partner, the
// output file in binary and text mode, and closing (rename, time, read-only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "engine/file_info.h"
#include "engine/unix_time.h"
#include "receiver_harness.h"

namespace kestrel::test {
namespace {

std::string block(std::initializer_list<std::string> parts) {
  std::string b;
  for (auto& p : parts) b += p;
  return b;
}
const std::string NUL(1, '\0');

TEST(ParseFileInfo, Table) {
  struct Case {
    std::string block;
    std::string name;
    bool hasInfo;
    int64_t length;
    uint32_t mtime;
    uint16_t mode;
    int64_t filesRemaining = -1;
    int64_t bytesRemaining = -1;
  } cases[] = {
      {block({"a.txt", NUL, "1234 7654321 100644", NUL}), "a.txt", true, 1234, 07654321, 0100644},
      // What sz sends: more fields after the mode.
      {block({"b", NUL, "10 14537331620 100444 0 3 30", NUL}), "b", true, 10, 014537331620u,
       0100444, 3, 30},
      // A batch count without its bytes; a negative count is no count.
      {block({"c", NUL, "10 1 644 0 2", NUL}), "c", true, 10, 1, 0644, 2, -1},
      {block({"d", NUL, "10 1 644 0 -4 -9", NUL}), "d", true, 10, 1, 0644, -1, -1},
      // The serial number is octal: an 8 ends the conversions before the counts.
      {block({"e", NUL, "10 1 644 8 2 20", NUL}), "e", true, 10, 1, 0644, -1, -1},
      {block({"only", NUL}), "only", false, FileInfo::kDefaultLength, 0, 0},
      {block({"nuls", NUL, NUL, NUL}), "nuls", false, FileInfo::kDefaultLength, 0, 0},
      {block({"gap", NUL, NUL, "5 0 0", NUL}), "gap", true, 5, 0, 0},
      {block({"short", NUL, "77", NUL}), "short", true, 77, 0, 0},
      {block({"bad", NUL, "x1 2 3", NUL}), "bad", true, FileInfo::kDefaultLength, 0, 0},
      {block({"octal", NUL, "1 9 7", NUL}), "octal", true, 1, 0, 0},  // 9 is no octal digit
      // The mode keeps its low 16 bits.
      {block({"wide", NUL, "1 1 7777777", NUL}), "wide", true, 1, 1, 0177777},
      // No NUL at all: the whole block is the name, nothing beyond it is looked at.
      {"noterminator", "noterminator", false, FileInfo::kDefaultLength, 0, 0},
      // The text runs to the end of the block without its NUL.
      {block({"cut", NUL, "42 17"}), "cut", true, 42, 017, 0},
      {"", "", false, FileInfo::kDefaultLength, 0, 0},
  };
  for (const auto& c : cases) {
    // A copy of exactly the block's length: a parser reading past it would be caught by
    // the sanitizers and by the values.
    std::vector<uint8_t> bytes(c.block.begin(), c.block.end());
    FileInfo info = ParseFileInfo(bytes.data(), int(bytes.size()));
    EXPECT_EQ(info.name, c.name) << c.name;
    EXPECT_EQ(info.hasInfo, c.hasInfo) << c.name;
    EXPECT_EQ(info.length, c.length) << c.name;
    EXPECT_EQ(info.modificationTime, c.mtime) << c.name;
    EXPECT_EQ(info.mode, c.mode) << c.name;
    EXPECT_EQ(info.filesRemaining, c.filesRemaining) << c.name;
    EXPECT_EQ(info.bytesRemaining, c.bytesRemaining) << c.name;
  }
}

TEST(ParseFileInfo, DigitsEndingAtTheBlockEndAreNotReadFurther) {
  // The block's length excludes the bytes after it, which would change the number.
  std::string memory = block({"f", NUL, "123"}) + "456 0 0";
  FileInfo info = ParseFileInfo(reinterpret_cast<const uint8_t*>(memory.data()), 5);
  EXPECT_EQ(info.length, 123);
}

TEST(ReceivedFileTime, Table) {
  struct Case {
    uint32_t seconds;
    int64_t expected;  // -1: no time
  } cases[] = {
      {0, 0},
      {86399, 0},  // the first day keeps only its date
      {86400, 86400},
      {1700000000, 1700000000},
      {2145916799, 2145916799},  // 2037-12-31 23:59:59
      {2145916800, -1},          // 2038-01-01
      {0xFFFFFFFFu, -1},
  };
  for (const auto& c : cases) {
    const std::optional<FileTimePoint> t = ReceivedFileTime(c.seconds);
    EXPECT_EQ(t.has_value(), c.expected >= 0) << c.seconds;
    if (t) {
      EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), c.expected) << c.seconds;
    }
  }
}

// Opens, writes (in the chunks given) and closes one file as the receiver does.
class ReceivedFileTest : public ::testing::Test {
 protected:
  ReceiverRig rig;
  Receiver& r() { return rig.receiver.receiver(); }

  bool open(const std::string& name, const std::string& info = "") {
    OfferedFile f;
    f.name = name;
    f.info = info;
    std::string b = ScriptedPartner::fileBlock(f);
    rig.receiver.session().setRole(TransferRole::Receiving);
    rig.receiver.session().setObserver(&rig.display);
    r().SetRequestForTest(rig.receiverSide.receiveRequest());
    return r().OpenReceivedFile(reinterpret_cast<const uint8_t*>(b.data()), int(b.size()));
  }
  // The file's end, and what follows our answer to the sender (its time, its report).
  bool close() {
    const bool stored = r().CloseReceivedFile();
    r().AnsweredForTest();
    return stored;
  }
  void write(const std::string& data) {
    ASSERT_TRUE(
        r().WriteReceivedData(reinterpret_cast<const uint8_t*>(data.data()), int(data.size())));
  }
  // What the display has heard once the partner has the receiver's answer (a file's
  // start and end are held back until then).
  RecordingDisplay& said() {
    rig.receiver.session().tellHeld();
    return rig.display;
  }
  // The file's last report (the steps driven here report to the display).
  const FileReport& lastReport() { return said().reports.back(); }

  std::string receiveText(const std::vector<std::string>& chunks, int userChoice,
                          FileConversion conversion) {
    r().SetFileChoicesForTest(static_cast<FileType>(userChoice), conversion);
    EXPECT_TRUE(open("t.txt"));
    for (auto& c : chunks) write(c);
    EXPECT_TRUE(close());
    return rig.received("t.txt");
  }
};

// Text is stored with LF line ends, whatever the sender's; a Ctrl-Z ends it. The
// report gives the bytes stored and says when the end-of-text mark ended the text.
TEST_F(ReceivedFileTest, TextIsStoredWithLfLineEndsAndEndsAtCtrlZ) {
  struct Case {
    std::vector<std::string> chunks;
    std::string expected;
    bool endOfText = false;
  } cases[] = {
      {{"a\nb\n"}, "a\nb\n"},
      {{"a\r\nb\r\n"}, "a\nb\n"},
      {{"a\rb\r"}, "a\nb\n"},
      {{"a\r\r\nb"}, "a\n\nb"},  // a lone CR, then a CR LF
      {{"a\n\rb\r\n\n"}, "a\n\nb\n\n"},
      // Mixed within one file: each line end on its own.
      {{"a\nb\r\nc\rd"}, "a\nb\nc\nd"},
      // A CR at the end of one subpacket, its LF at the start of the next: one line end.
      {{"a\r", "\nb\r\n"}, "a\nb\n"},
      {{"a\r", "b\r"}, "a\nb\n"},
      {{"a\r", "\r", "\n"}, "a\n\n"},
      {{"abc\x1A"
        "def"},
       "abc",
       true},
      {{"abc\x1A", "more"}, "abc", true},  // a Ctrl-Z ends the file, later blocks too
      {{"a\r\x1A\nb"}, "a\n", true},
      {{"\x1A"}, "", true},
      {{""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    EXPECT_EQ(receiveText(c.chunks, 1, FileConversion::None), c.expected);
    EXPECT_EQ(lastReport().outcome, FileOutcome::Stored);
    EXPECT_EQ(lastReport().bytes, int64_t(c.expected.size()));
    EXPECT_EQ(lastReport().endedAtEndOfText, c.endOfText);
  }
}

TEST_F(ReceivedFileTest, SenderRequestOverridesUserChoice) {
  struct Case {
    int userChoice;  // 0 Default, 1 Text, 2 Binary
    FileConversion conversion;
    std::string expected;
    const char* typeText;
  } cases[] = {
      {0, FileConversion::None, "a\r\nb\x1A", "Binary"},
      {1, FileConversion::None, "a\nb", "Text"},
      {2, FileConversion::None, "a\r\nb\x1A", "Binary"},
      {2, FileConversion::Text, "a\nb", "Text"},
      {1, FileConversion::Binary, "a\r\nb\x1A", "Binary"},
  };
  for (const auto& c : cases) {
    // Binary files keep every byte.
    EXPECT_EQ(receiveText({"a\r\nb\x1A"}, c.userChoice, c.conversion), c.expected)
        << c.userChoice << int(c.conversion);
    EXPECT_EQ(said().typeTexts.back(), c.typeText);
  }
}

TEST_F(ReceivedFileTest, KanjiConversionOfTextContentsAndNames) {
  struct Case {
    bool convertContents;
    TextCode partnerText, localText;
    NameCode names;
    std::string partnerName, data;
    std::string storedName, stored;
  } cases[] = {
      // EUC-JP text becomes UTF-8 after the line ends are made LF.
      {true, TextCode::EucJp, TextCode::Utf8, NameCode::Utf8, "k1.txt", "\xA4\xA2\n", "k1.txt",
       "あ\n"},
      // Not EUC-JP after all: the file keeps its bytes under its name.
      {true, TextCode::EucJp, TextCode::Utf8, NameCode::Utf8, "k2.txt", "\xA4\n", "k2.txt",
       "\xA4\n"},
      {false, TextCode::EucJp, TextCode::Utf8, NameCode::Utf8, "k3.txt", "\xA4\xA2\n", "k3.txt",
       "\xA4\xA2\n"},
      // Shift-JIS text into UTF-8, and into Shift-JIS kept here: nothing to convert.
      {true, TextCode::ShiftJis, TextCode::Utf8, NameCode::Utf8, "k4.txt", "\x93\xFA~\n", "k4.txt",
       "日~\n"},
      {true, TextCode::ShiftJis, TextCode::ShiftJis, NameCode::Utf8, "k5.txt", "\x93\xFA\n",
       "k5.txt", "\x93\xFA\n"},
      // EUC-JP text for a machine that keeps Shift-JIS.
      {true, TextCode::EucJp, TextCode::ShiftJis, NameCode::Utf8, "k6.txt", "\xA4\xA2\n", "k6.txt",
       "\x82\xA0\n"},
      // Names reach the disk as UTF-8, from the partner's code.
      {false, TextCode::EucJp, TextCode::Utf8, NameCode::EucJp, "\xA4\xA2.txt", "x", "あ.txt", "x"},
      {false, TextCode::EucJp, TextCode::Utf8, NameCode::EucJp, "name\xA4", "x", "name\xA4",
       "x"},  // cut: as received
      {false, TextCode::EucJp, TextCode::Utf8, NameCode::ShiftJis, "\x95\x5C.txt", "x", "表.txt",
       "x"},
      {false, TextCode::EucJp, TextCode::Utf8, NameCode::Utf8, "\x93\xFA\x96\x7B.txt", "x",
       "日本.txt", "x"},
      {false, TextCode::EucJp, TextCode::Utf8, NameCode::Utf8, "日本語.txt", "x", "日本語.txt",
       "x"},
  };
  for (const auto& c : cases) {
    rig.receiver.options().convertContents = c.convertContents;
    rig.receiver.options().partnerText = c.partnerText;
    rig.receiver.options().localText = c.localText;
    rig.receiver.options().partnerNames = c.names;
    r().SetFileChoicesForTest(FileType::Text, FileConversion::None);
    ASSERT_TRUE(open(c.partnerName)) << c.partnerName;
    write(c.data);
    ASSERT_TRUE(close()) << c.partnerName;
    EXPECT_EQ(rig.received(c.storedName), c.stored) << c.partnerName;
    EXPECT_TRUE(rig.temporaryFiles().empty()) << c.partnerName;
  }
}

TEST_F(ReceivedFileTest, BinaryDataLargerThanTheWriteBufferArrivesWhole) {
  std::string data = binary(3 * Receiver::kWriteBufferSize + 77);
  ASSERT_TRUE(open("bin"));
  for (size_t pos = 0; pos < data.size(); pos += 1000) write(data.substr(pos, 1000));
  ASSERT_TRUE(close());
  EXPECT_EQ(rig.received("bin"), data);
  EXPECT_TRUE(rig.temporaryFiles().empty());
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

TEST_F(ReceivedFileTest, PartnerNamesStayInsideTheReceiveFolder) {
  struct Case {
    std::string partnerName;
    std::string stored;  // "" : refused
    NameCode code = NameCode::Utf8;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"..\\..\\x1", "..\\..\\x1"},  // a backslash is no folder separator
      {"/etc/x2", "x2"},
      {"a/b/../x3", "x3"},
      {"C:\\dir\\x4", "C:\\dir\\x4"},
      {"mixed/..\\x5", "..\\x5"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"dir/", ""},
      {"up/..", ""},
      {"up\\..", "up\\.."},
      {std::string(NAME_MAX, 'n'), std::string(NAME_MAX, 'n')},
      {std::string(NAME_MAX + 1, 'n'), ""},  // longer than a file name may be
      {std::string(1000, 'd') + "/" + std::string(999, 'f'), ""},
      // The checks apply to the name converted from the partner's code, never to its
      // bytes on the line: these bytes are harmless as they come, and not once converted.
      {"\x8E.\x8E.", "", NameCode::EucJp},   // ".."
      {"\x8E.", "", NameCode::EucJp},        // "."
      {"x\x8E/", "", NameCode::EucJp},       // "x/": nothing after the slash
      {"..\x8E/e1", "e1", NameCode::EucJp},  // "../e1"
      {"up\xA1\xC0"
       "e2",
       "up\\e2", NameCode::EucJp},  // one name
      {"\x82\xA0\x81\x5F"
       "e3",
       "あ＼e3", NameCode::ShiftJis},  // U+FF3C is no separator
      // Two Shift-JIS bytes, three UTF-8 bytes: 170 kana are 510 bytes here, 85 are 255.
      {repeated("\x82\xA0", 170), "", NameCode::ShiftJis},
      {repeated("\x82\xA0", 85), repeated("あ", 85), NameCode::ShiftJis},
  };
  for (const auto& c : cases) {
    rig.receiver.options().partnerNames = c.code;
    bool result = open(c.partnerName);
    if (c.stored.empty()) {
      EXPECT_FALSE(result) << c.partnerName;
      continue;
    }
    ASSERT_TRUE(result) << c.partnerName;
    write("data");
    ASSERT_TRUE(close());
    EXPECT_EQ(rig.received(c.stored), "data") << c.partnerName;
  }
  // Nothing arrived anywhere but in the receive folder.
  std::error_code error;
  for (const FolderItem& e : rig.fs.listFolder(rig.fs.root(), error))
    EXPECT_TRUE(e.name == "in" || e.name == "state") << e.name;
  EXPECT_FALSE(error);
}

// The receive folder as the user gave it, with or without a separator at its end: the
// file goes into it, and its report names it there with a single separator.
TEST_F(ReceivedFileTest, FolderWithOrWithoutATrailingSeparatorHoldsTheFile) {
  const std::string in = rig.dir.file("in");
  const struct {
    std::string folder;
    std::string name;
  } cases[] = {{in, "plain"}, {in + "/", "trailing"}};
  for (const auto& c : cases) {
    rig.receiverSide.folder = c.folder;
    ASSERT_TRUE(open(c.name)) << c.folder;
    write("data");
    ASSERT_TRUE(close()) << c.folder;
    EXPECT_EQ(rig.received(c.name), "data") << c.folder;
    EXPECT_EQ(lastReport().path.native(), in + "/" + c.name) << c.folder;
  }
}

TEST_F(ReceivedFileTest, TimeAndModeFromTheInformationAreApplied) {
  struct Case {
    std::string info;
    bool readOnly;
    time_t mtime;  // 0: the time of arrival
  } cases[] = {
      {"4 14537331620 100644", false, 014537331620},
      {"4 14537331620 100444", true, 014537331620},
      {"4 14537331620 0", false, 014537331620},  // no mode: attributes untouched
      // 2040: beyond the conversion; the file is kept with its arrival time.
      {"4 20742172000 100444", true, 0},
  };
  for (const auto& c : cases) {
    ::chmod(rig.dir.file("in/m").c_str(), 0644);
    ::unlink(rig.dir.file("in/m").c_str());
    ASSERT_TRUE(open("m", c.info));
    write("data");
    ASSERT_TRUE(close()) << c.info;
    struct stat st;
    ASSERT_EQ(::stat(rig.dir.file("in/m").c_str(), &st), 0);
    if (c.mtime) {
      EXPECT_EQ(st.st_mtime, c.mtime) << c.info;
    } else {
      EXPECT_GT(st.st_mtime, time_t(1700000000)) << c.info;
      EXPECT_LT(st.st_mtime, time_t(2145916800)) << c.info;
    }
    EXPECT_EQ((st.st_mode & 0222) == 0, c.readOnly) << c.info;
  }
}

TEST_F(ReceivedFileTest, NameOnlyLeavesSizeUnsetAndTimeUntouched) {
  ASSERT_TRUE(open("plain"));
  write("x");
  ASSERT_TRUE(close());
  EXPECT_TRUE(said().sizes.empty());
  ASSERT_EQ(rig.display.starts.size(), 1u);
  EXPECT_EQ(rig.display.starts[0].size, -1);
  struct stat st;
  ASSERT_EQ(::stat(rig.dir.file("in/plain").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, time_t(1700000000));  // now, not a time from the partner
}

TEST_F(ReceivedFileTest, ReadOnlyTargetIsKeptAndTheDataStaysInTheTemporaryFile) {
  writeFile(rig.dir.file("in/keep"), "old");
  ::chmod(rig.dir.file("in/keep").c_str(), 0444);
  const std::string temp = rig.nextTemporaryFile("keep", "Tag001");
  EXPECT_EQ(temp, ".keep.Tag001.kestrelink-tmp");
  ASSERT_TRUE(open("keep"));
  write("new");
  EXPECT_TRUE(close());  // the batch goes on
  EXPECT_EQ(rig.received("keep"), "old");
  EXPECT_EQ(rig.received(temp), "new");
  EXPECT_TRUE(rig.frontEnd.boxes().empty());  // the engine shows nothing itself
  ASSERT_FALSE(said().reports.empty());
  EXPECT_EQ(lastReport().outcome, FileOutcome::Skipped);
  EXPECT_NE(lastReport().reason.find("read-only"), std::string::npos) << lastReport().reason;
  EXPECT_EQ(lastReport().path, rig.dir.file("in/" + temp));
  EXPECT_TRUE(
      rig.display.showed("keep is read only. The data is in " + rig.dir.file("in/" + temp)));
}

// Whether a folder's file system takes files without a name (O_TMPFILE).
bool takesUnnamedFiles(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Until its data are whole a file has no name in the folder at all (where the file
// system allows it; else a hidden temporary one); then it takes its own, with the
// sender's time and mode, and nothing else is left.
TEST_F(ReceivedFileTest, DataHaveNoNameUntilTheFileIsWhole) {
  const bool unnamedHere = takesUnnamedFiles(rig.dir.file("in"));
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "no unnamed files" : "unnamed files where possible");
    if (refused) r().RefuseUnnamedFilesForTest();
    const std::string name = refused ? "named.bin" : "unnamed.bin";
    ASSERT_TRUE(open(name, "4 14537331620 100444"));
    write("da");
    const bool unnamed = unnamedHere && !refused;
    EXPECT_EQ(r().outputUnnamed(), unnamed);
    EXPECT_EQ(rig.temporaryFiles().size(), unnamed ? 0u : 1u);
    EXPECT_FALSE(rig.present(name));
    write("ta");
    ASSERT_TRUE(close());
    EXPECT_EQ(rig.received(name), "data");
    struct stat st;
    ASSERT_EQ(::stat(rig.dir.file("in/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, time_t(014537331620));
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_TRUE(rig.temporaryFiles().empty());
  }
}

// The time of a file without a name is set once our answer has gone: the sender has
// been told the file is taken, so a time that cannot be set leaves the file stored
// under its name, and is said on the status line and in the file's report.
TEST_F(ReceivedFileTest, ATimeRefusedAfterTheAnswerIsReportedWithTheStoredFile) {
  if (!takesUnnamedFiles(rig.dir.file("in"))) GTEST_SKIP() << "no unnamed files here";
  r().RefuseFileTimesForTest();
  ASSERT_TRUE(open("late.bin", "4 14537331620 100644"));
  write("data");
  ASSERT_TRUE(r().CloseReceivedFile());
  EXPECT_EQ(rig.received("late.bin"), "data");  // named before the answer
  EXPECT_TRUE(said().reports.empty());           // reported once the time is tried
  r().AnsweredForTest();
  ASSERT_EQ(said().reports.size(), 1u);
  EXPECT_EQ(lastReport().outcome, FileOutcome::Stored);
  EXPECT_EQ(lastReport().path, rig.dir.file("in/late.bin"));
  EXPECT_EQ(lastReport().reason, "Cannot set the time of late.bin");
  EXPECT_TRUE(rig.display.showed("Cannot set the time of late.bin"));
  EXPECT_EQ(rig.received("late.bin"), "data");
  EXPECT_TRUE(rig.temporaryFiles().empty());
}

// A creation mask that takes the owner's write bit: a file sent writable is still made
// writable by its owner, and one sent read-only stays read-only.
TEST(ReceivedFileMode, FollowsTheSenderUnderAStrictCreationMask) {
  ReceiverRig rig;                               // its folders made under the usual mask
  ::mkdir(rig.dir.file("state").c_str(), 0755);  // the receive log's too
  OfferedFile writable{"w.txt", "data", "auto"};
  OfferedFile readOnly{"r.txt", "data", "auto"};
  readOnly.mode = 0100444;
  rig.partner.behaveAsSender({writable, readOnly});
  const mode_t previous = ::umask(0277);
  rig.run();
  ::umask(previous);
  ASSERT_EQ(rig.outcome(), TransferOutcome::Success);
  struct stat st;
  ASSERT_EQ(::stat(rig.dir.file("in/w.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(rig.dir.file("in/r.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

TEST_F(ReceivedFileTest, WritableTargetIsReplaced) {
  writeFile(rig.dir.file("in/old"), "previous contents, longer");
  ASSERT_TRUE(open("old"));
  write("new");
  ASSERT_TRUE(close());
  EXPECT_EQ(rig.received("old"), "new");
}

// The temporary file is named after the file, hidden, and new: nothing that lies at
// such a name already is opened, and the next name is tried.
TEST_F(ReceivedFileTest, TemporaryNameSaysWhatItIsAndFitsInAName) {
  EXPECT_EQ(Receiver::TemporaryName("report.pdf", "a1B2c3"), ".report.pdf.a1B2c3.kestrelink-tmp");
  EXPECT_TRUE(Receiver::IsTemporaryName(".report.pdf.a1B2c3.kestrelink-tmp"));
  EXPECT_FALSE(Receiver::IsTemporaryName("report.pdf.kestrelink-tmp"));
  EXPECT_FALSE(Receiver::IsTemporaryName("report.pdf"));
  // A long name is cut to fit, never inside a UTF-8 character.
  const std::string kana = repeated("あ", 85);  // 255 bytes
  const std::string cut = Receiver::TemporaryName(kana, "a1B2c3");
  EXPECT_LE(cut.size(), size_t(NAME_MAX));
  EXPECT_EQ(cut, "." + repeated("あ", 77) + ".a1B2c3.kestrelink-tmp");
}

TEST_F(ReceivedFileTest, LinkAtTheTemporaryNameIsNotFollowed) {
  writeFile(rig.dir.file("outside"), "precious");
  const std::string planted = Receiver::TemporaryName("f", "Taken1");
  ASSERT_EQ(::symlink(rig.dir.file("outside").c_str(), rig.dir.file("in/" + planted).c_str()), 0);
  r().SetTemporaryTagsForTest({"Taken1", "Free02"});
  ASSERT_TRUE(open("f"));
  write("data");
  ASSERT_TRUE(close());
  EXPECT_EQ(readFile(rig.dir.file("outside")), "precious");
  EXPECT_EQ(rig.received("f"), "data");
  struct stat st;
  ASSERT_EQ(::lstat(rig.dir.file("in/" + planted).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // left as it was
}

TEST_F(ReceivedFileTest, FileNamedLikeATemporaryFileStaysWithItsAttributes) {
  const std::string name = Receiver::TemporaryName("x", "abcdef");
  ASSERT_TRUE(open(name, "4 14537331620 100444"));
  write("data");
  ASSERT_TRUE(close());
  struct stat st;
  ASSERT_EQ(::stat(rig.dir.file("in/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(rig.received(name), "data");
  EXPECT_EQ(rig.temporaryFiles(), std::vector<std::string>{name});  // and nothing else
}

TEST_F(ReceivedFileTest, TargetThatIsAFolderIsRefusedBeforeAnyData) {
  ::mkdir(rig.dir.file("in/sub").c_str(), 0755);
  EXPECT_FALSE(open("sub"));
  EXPECT_TRUE(rig.temporaryFiles().empty());  // no temporary file left behind
  struct stat st;
  ASSERT_EQ(::stat(rig.dir.file("in/sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ReceivedFileTest, TargetThatAppearsAsAFolderDuringTheFileKeepsTheDataAndGoesOn) {
  const std::string temp = rig.nextTemporaryFile("sub", "Tag002");
  ASSERT_TRUE(open("sub"));
  write("data");
  ::mkdir(rig.dir.file("in/sub").c_str(), 0755);
  EXPECT_TRUE(close());  // the batch goes on
  EXPECT_EQ(lastReport().outcome, FileOutcome::Skipped);
  EXPECT_EQ(rig.received(temp), "data");  // nothing lost
  ASSERT_FALSE(rig.display.messages.empty());
  EXPECT_NE(rig.display.messages.back().find(" sub: kept in " + temp), std::string::npos)
      << rig.display.messages.back();
}

TEST_F(ReceivedFileTest, WriteErrorFailsTheFileAndNeverMakesAGoodOne) {
  std::string data = binary(200000);
  ASSERT_TRUE(open("big"));
  bool failed = false;
  {
    FileSizeLimit limit(100000);
    for (size_t pos = 0; pos < data.size() && !failed; pos += 1024)
      failed = !r().WriteReceivedData(reinterpret_cast<const uint8_t*>(data.data() + pos), 1024);
    if (!failed) failed = !close();
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(rig.present("big"));
}

}  // namespace
}  // namespace kestrel::test
