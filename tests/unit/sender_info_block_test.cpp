// The file-information block: name, length, time and mode as the receiver parses them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/file_info_block.h"

namespace kestrel {
namespace {

std::string blockText(const uint8_t* b, int length) { return std::string(reinterpret_cast<const char*>(b), length); }

TEST(FileInfoBlock, NameInformationAndLength) {
  struct Case {
    std::string name;
    uint32_t length;
    int64_t time;
    bool readOnly;
    std::string expected;  // the ZFILE block, both NULs included
  } cases[] = {
      {"a.txt", 1234, 01234567, false, std::string("a.txt\0" "1234 1234567 666\0", 23)},
      {"ro.bin", 0, 86400, true, std::string("ro.bin\0" "0 250600 444\0", 20)},
      // Only the part after the last backslash is announced.
      {"dir\\sub\\x", 5, 8, false, std::string("x\0" "5 10 666\0", 11)},
      {"trailing\\", 5, 8, false, std::string("\0" "5 10 666\0", 10)},
      // A Shift-JIS character whose second byte is 0x5C cuts the name there.
      {"\x95\x5C" "file", 1, 1, false, std::string("file\0" "1 1 666\0", 13)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[kFileInfoBufferSize];
    std::memset(buffer, 0xEE, sizeof buffer);
    int n = BuildFileInfoBlock(buffer, c.name, c.length, c.time, c.readOnly);
    EXPECT_EQ(blockText(buffer, n), c.expected);
    // The rest of the buffer is zero, whatever it held before.
    for (int i = n; i < kFileInfoBufferSize; ++i) ASSERT_EQ(buffer[i], 0) << "at " << i;
  }
}

TEST(FileInfoBlock, OverlongNameIsCutSoTheInformationStillFits) {
  uint8_t buffer[kFileInfoBufferSize];
  std::string name(2000, 'n');
  int n = BuildFileInfoBlock(buffer, name, 4294967295u, 4102444800, false);
  ASSERT_LE(n, kFileInfoBufferSize);
  EXPECT_EQ(buffer[n - 1], 0);
  std::string text = blockText(buffer, n);
  EXPECT_NE(text.find(std::string("\0" "4294967295 ", 12)), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), std::string(" 666\0", 5));
}

TEST(FileInfoBlock, EarlyTimesAreRaisedToTheSecondDayOf1970) {
  struct Case {
    FileTime written;
    int64_t announced;
  } cases[] = {
      {0, 86400},
      {fileTimeFromUnix(0), 86400},
      {fileTimeFromUnix(86400, 998000000), 86400},
      {fileTimeFromUnix(86401), 86401},
      {fileTimeFromUnix(1700000000, 500000000), 1700000000},
  };
  for (const auto& c : cases) EXPECT_EQ(AnnouncedUnixTime(c.written), c.announced) << c.written;
}

}  // namespace
}  // namespace kestrel
