/*
 * Tests an OptionStore, a file of named values that each carry a type and a byte string. Values
 * set on a store go to disk only on commit(), and a fresh store opened on the same path reads them
 * back by type and exact size. A file that is damaged part way keeps the entries before the damage
 * and drops the rest, including well-formed entries that follow. A commit that fails leaves the
 * old file byte for byte and leaves no other file in the folder, and open() neither creates
 * folders nor fails when the folder is unusable.
 */
#include "settings/option_store.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Lists a folder's entries without "." and "..", or nothing if opendir fails, so a failed commit
// can be shown to leave no leftover file beside "Options".
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

TEST(OptionStore, ValuesSurviveCommitAndReopenWithTypeSizeAndBytes) {
  TempDir dir;
  std::string path = dir.file("deep/er/Options");  // folders are created on demand
  {
    OptionStore s(path);
    ASSERT_TRUE(s.open());
    const uint8_t blob[] = {0x00, 0x0A, 0xFF, 0x20};
    ASSERT_TRUE(s.set("Blob", RegBinary, blob, sizeof blob));
    ASSERT_TRUE(s.setDword("Number", -2));
    ASSERT_TRUE(s.setString("Port", "/dev/ttyUSB0"));
    // A zero-length value with a null pointer is still a stored value: it must query as present
    // with empty bytes, not as missing.
    ASSERT_TRUE(s.set("Empty", RegBinary, nullptr, 0));
    ASSERT_TRUE(s.commit());
  }
  OptionStore s(path);
  ASSERT_TRUE(s.open());
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(s.query("Blob", type, bytes));
  EXPECT_EQ(type, uint32_t(RegBinary));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x0A, 0xFF, 0x20}));
  int32_t n = 0;
  ASSERT_TRUE(s.readDword("Number", n));
  EXPECT_EQ(n, -2);
  std::string port;
  ASSERT_TRUE(s.readString("Port", port));
  EXPECT_EQ(port, "/dev/ttyUSB0");
  ASSERT_TRUE(s.query("Empty", type, bytes));
  EXPECT_TRUE(bytes.empty());
  // The file is the documented text form.
  EXPECT_EQ(readFile(path).substr(0, 26), "Kestrelink option store 1\n");
}

TEST(OptionStore, WrongTypeOrSizeReadsAsMissing) {
  TempDir dir;
  OptionStore s(dir.file("Options"));
  ASSERT_TRUE(s.open());
  const uint8_t eight[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  ASSERT_TRUE(s.set("KanjiConv", RegBinary, eight, 8));
  // Only the first 4 of the 8 bytes are stored, as binary; readDword below still fails because a
  // type mismatch counts as missing even when the size would fit.
  ASSERT_TRUE(s.set("HandshakeType", RegBinary, eight, 4));  // a DWORD stored as binary
  uint8_t out[12];
  EXPECT_TRUE(s.read("KanjiConv", RegBinary, out, 8));
  // The size asked for must equal the stored size exactly: 8 stored, 12 asked, so the read fails.
  EXPECT_FALSE(s.read("KanjiConv", RegBinary, out, 12));
  EXPECT_FALSE(s.read("KanjiConv", RegDword, out, 8));
  int32_t v;
  EXPECT_FALSE(s.readDword("HandshakeType", v));
  EXPECT_FALSE(s.readDword("Nothing", v));
}

// Each case writes raw text as the store file; only the names in `present` may query as found. In
// "odd hex", B's data has 7 hex digits, so A survives but C is lost too, although C's line is well
// formed. A bad entry on the first line ("non-hex digit", "huge size", "extra field") loses
// everything.
TEST(OptionStore, DamagedFilesKeepWhatPrecedesTheDamage) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> present;
  };
  const std::string header = "Kestrelink option store 1\n";
  const std::vector<Case> cases = {
      {"garbage",
       "\x7f"
       "ELF\x01\x02 not ours at all",
       {}},
      {"empty file", "", {}},
      {"future version", "Kestrelink option store 2\nA 4 4 01000000\n", {}},
      {"odd hex", header + "A 4 4 01000000\nB 4 4 0100000\nC 4 4 01000000\n", {"A"}},
      {"size larger than the data", header + "A 4 4 01000000\nB 3 28 00\n", {"A"}},
      {"bad name", header + "A 4 4 01000000\nB/x 4 4 01000000\n", {"A"}},
      {"non-hex digit", header + "A 4 4 0100zz00\n", {}},
      {"huge size", header + "A 4 99999999999 00\n", {}},
      {"extra field", header + "A 4 4 01000000 junk\nB 4 4 01000000\n", {}},
      {"cut short by a crash", header + "A 4 4 01000000\nB 4 4 01", {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeFile(dir.file("Options"), c.text);
    OptionStore s(dir.file("Options"));
    // open() succeeds even on damaged or empty files; damage shows only as missing values.
    ASSERT_TRUE(s.open());
    for (const char* name : {"A", "B", "C"}) {
      uint32_t type;
      std::vector<uint8_t> bytes;
      bool expected = std::find(c.present.begin(), c.present.end(), name) != c.present.end();
      EXPECT_EQ(s.query(name, type, bytes), expected) << name;
    }
  }
}

TEST(OptionStore, FailedWriteLeavesTheOldFileAndNoLitter) {
  TempDir dir;
  std::string path = dir.file("Options");
  OptionStore s(path);
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(s.setDword("HandshakeType", 1));
  ASSERT_TRUE(s.commit());
  std::string before = readFile(path);

  ASSERT_TRUE(s.setDword("HandshakeType", 2));
  ASSERT_TRUE(s.setString("Port", std::string(500, 'x')));
  // The injected failure cuts the write after 0, 10 and 40 bytes; each time the commit must fail,
  // the file must equal `before`, and the folder must still hold only "Options".
  for (long cut : {0L, 10L, 40L}) {
    s.failWriteAfterForTest = cut;  // the disk fills up after `cut` bytes
    EXPECT_FALSE(s.commit());
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Options"});
  }
  // -1 turns the injected failure off; the values set before the three failed commits are still
  // pending, so this commit writes HandshakeType 2.
  s.failWriteAfterForTest = -1;
  ASSERT_TRUE(s.commit());
  OptionStore again(path);
  ASSERT_TRUE(again.open());
  int32_t v = 0;
  ASSERT_TRUE(again.readDword("HandshakeType", v));
  EXPECT_EQ(v, 2);
}

TEST(OptionStore, UnusableFolderHoldsNothingAndCannotBeWritten) {
  TempDir dir;
  writeFile(dir.file("plainfile"), "x");
  OptionStore s(dir.file("plainfile/Options"));  // a file where the folder should be
  // open() succeeds because it creates nothing; the file in place of the folder shows up only when
  // commit() fails below.
  EXPECT_TRUE(s.open());                         // reading creates nothing, so nothing can fail
  int32_t v;
  EXPECT_FALSE(s.readDword("HandshakeType", v));
  ASSERT_TRUE(s.setDword("HandshakeType", 1));
  EXPECT_FALSE(s.commit());
}

TEST(OptionStore, OpeningCreatesNoFolder) {
  TempDir dir;
  OptionStore s(dir.file("a/b/Options"));
  EXPECT_TRUE(s.open());
  // A nonzero result from access means folder "a" was never created.
  EXPECT_NE(access(dir.file("a").c_str(), F_OK), 0);
}

TEST(OptionStore, RefusesNamesTheFileCannotHold) {
  TempDir dir;
  OptionStore s(dir.file("Options"));
  ASSERT_TRUE(s.open());
  for (const char* bad : {"", "two words", "line\nbreak", "slash/name"})
    EXPECT_FALSE(s.setDword(bad, 1)) << bad;
  // One byte over kMaxValueSize is refused at set(), before any commit.
  std::vector<uint8_t> tooBig(OptionStore::kMaxValueSize + 1);
  EXPECT_FALSE(s.set("Big", RegBinary, tooBig.data(), tooBig.size()));
}

}  // namespace
}  // namespace kestrel
