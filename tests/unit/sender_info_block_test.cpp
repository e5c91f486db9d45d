// The file-information block: name, length, time and mode as the receiver parses them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/file_info_block.h"

namespace kestrel {
namespace {

std::string blockText(const uint8_t* b, int length) {
  return std::string(reinterpret_cast<const char*>(b), length);
}

TEST(FileInfoBlock, NameInformationAndLength) {
  struct Case {
    std::string name;
    uint32_t length;
    int64_t time;
    uint32_t mode;
    std::string expected;  // the ZFILE block, both NULs included
  } cases[] = {
      {"a.txt", 1234, 01234567, AnnouncedMode(0644),
       std::string("a.txt\0"
                   "1234 1234567 100644\0",
                   26)},
      {"ro.bin", 0, 86400, AnnouncedMode(0444),
       std::string("ro.bin\0"
                   "0 250600 100444\0",
                   23)},
      {"run.sh", 7, 8, AnnouncedMode(04755),
       std::string("run.sh\0"
                   "7 10 104755\0",
                   19)},
      // The type bits of the caller's mode are the regular file's, whatever it passed.
      {"x", 5, 8, AnnouncedMode(0170600),
       std::string("x\0"
                   "5 10 100600\0",
                   14)},
      // The name goes whole: a Shift-JIS character whose second byte is 0x5C included.
      {"\x95\x5C\x83\x5C.txt", 1, 1, AnnouncedMode(0644),
       std::string("\x95\x5C\x83\x5C.txt\0"
                   "1 1 100644\0",
                   20)},
      // The end of a YMODEM batch: no name.
      {"", 0, 86400, AnnouncedMode(0644),
       std::string("\0"
                   "0 250600 100644\0",
                   17)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[kFileInfoBufferSize];
    std::memset(buffer, 0xEE, sizeof buffer);
    int n = BuildFileInfoBlock(buffer, c.name, c.length, c.time, c.mode);
    EXPECT_EQ(blockText(buffer, n), c.expected);
    // The rest of the buffer is zero, whatever it held before.
    for (int i = n; i < kFileInfoBufferSize; ++i) ASSERT_EQ(buffer[i], 0) << "at " << i;
  }
}

TEST(FileInfoBlock, ANameThatDoesNotFitWholeIsNotAnnounced) {
  uint8_t buffer[kFileInfoBufferSize];
  const std::string info = "4294967295 36441453400 100644";
  // Exactly the room left beside the information and both NULs: it fits, whole.
  const std::string fits(kFileInfoBufferSize - info.size() - 2, 'n');
  int n = BuildFileInfoBlock(buffer, fits, 4294967295u, 4102444800, AnnouncedMode(0644));
  ASSERT_EQ(n, kFileInfoBufferSize);
  EXPECT_EQ(blockText(buffer, n), fits + '\0' + info + '\0');
  // One byte more, or a NUL inside: refused, and the buffer holds nothing of it.
  for (const std::string& name : {fits + "n", std::string("a\0b", 3)}) {
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(BuildFileInfoBlock(buffer, name, 4294967295u, 4102444800, AnnouncedMode(0644)), 0);
    for (int i = 0; i < kFileInfoBufferSize; ++i) ASSERT_EQ(buffer[i], 0) << "at " << i;
  }
}

TEST(FileInfoBlock, EarlyTimesAreRaisedToTheSecondDayOf1970) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Case {
    FileTimePoint written;
    int64_t announced;
  } cases[] = {
      {FileTimePoint(seconds(-3155760000)), 86400},  // 1870
      {FileTimePoint(), 86400},
      {FileTimePoint(seconds(86400) + nanoseconds(998000000)), 86400},
      {FileTimePoint(seconds(86401)), 86401},
      {FileTimePoint(seconds(1700000000) + nanoseconds(500000000)), 1700000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AnnouncedUnixTime(c.written), c.announced) << c.written.time_since_epoch().count();
}

// The time goes through the local calendar and back as mktime takes it back, in a zone
// with summer time too: the same instant away from a change of the offset, and mktime's
// own answer in the hour that autumn's change repeats.
TEST(FileInfoBlock, TimesTakeTheLocalCalendarAndBackAsMktimeDoes) {
  const char* before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const int64_t autumnChange = 1792890000;  // 2026-10-25 01:00 UTC: 03:00 CEST -> 02:00 CET
  const int64_t springChange = 1774746000;  // 2026-03-29 01:00 UTC: 02:00 CET -> 03:00 CEST
  const int64_t instants[] = {
      1782907200,                // midsummer, nowhere near a change
      autumnChange - 12 * 3600,  // the day before the change, not yet repeated
      autumnChange - 1800,       // 02:30 CEST, a local time that comes again
      autumnChange + 1800,       // 02:30 CET, its second time
      autumnChange + 3600,       // 03:00 CET, once only
      springChange - 60,         // 01:59 CET
      springChange,              // 03:00 CEST, right after the hour that never was
      springChange + 20 * 3600,
  };
  for (const int64_t t : instants) {
    const time_t utc = static_cast<time_t>(t);
    struct tm local {};
    ASSERT_TRUE(localtime_r(&utc, &local));
    local.tm_isdst = -1;
    const int64_t byMktime = static_cast<int64_t>(mktime(&local));
    const int64_t announced = AnnouncedUnixTime(FileTimePoint(std::chrono::seconds(t)));
    EXPECT_EQ(announced, byMktime) << t;
    // Only a local time that comes twice may be announced as its other instant.
    if (t < autumnChange - 3600 || t >= autumnChange + 3600) {
      EXPECT_EQ(announced, t) << t;
    }
  }
  if (before) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace kestrel
