#include "ui/display_texts.h"

#include <gtest/gtest.h>

#include "platform/line_settings.h"
#include "settings/transfer_options.h"

#include <cstdlib>
#include <ctime>

namespace kestrel::ui {
namespace {

TEST(FileSizeText, Table) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // The command line's units: binary, named as such, one decimal (two from GiB on).
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {200000, "195.3 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {20971520, "20.0 MiB"},
      {0x3FFFFFFFu, "1024.0 MiB"},
      {0x100000000ull, "4.00 GiB"},
      {5ull << 30, "5.00 GiB"},  // past 32 bits, whole
  };
  for (const Case& c : cases) EXPECT_EQ(FileSizeText(c.bytes), c.text) << c.bytes;
}

TEST(FileDateText, FieldsArePaddedFromLocalTime) {
  std::tm t{};
  t.tm_year = 2002 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 7;
  t.tm_sec = 3;
  EXPECT_EQ(FileDateText(t), "2002/03/05 09:07:03");

  // The file-time form converts to the local zone first.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "JST-9", 1);
  tzset();
  EXPECT_EQ(FileDateText(FileTimePoint(std::chrono::seconds(1015286823))),
            "2002/03/05 09:07:03");  // 00:07:03 UTC
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(ProgressStep, Table) {
  struct Case {
    int64_t done, total;
    int step;
  };
  const Case cases[] = {
      {19, 1000, 19},
      {20, 1000, 20},
      {500, 1000, 500},
      {1000, 1000, 1000},
      {500, 0, 0},
      {500, -1, 0},
      {0x7FFFFFFF, 0x7FFFFFFF, 1000},
      // At 9600 baud (about 960 bytes a second) a 100 KB file moves the bar about ten
      // steps a second.
      {960, 102400, 9},
      {1920, 102400, 19},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProgressStep(c.done, c.total), c.step) << c.done << "/" << c.total;
}

TEST(TransferFigures, Texts) {
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1000), "1,000");
  EXPECT_EQ(GroupedNumber(-1234567), "-1,234,567");
  EXPECT_EQ(GroupedNumber(4294967295LL), "4,294,967,295");

  EXPECT_EQ(PercentText(0, 0), "");
  EXPECT_EQ(PercentText(1, 3), "33.3%");
  EXPECT_EQ(PercentText(4294967295LL, 4294967295LL), "100.0%");

  // Rates in the sizes' units, so that "KiB/s" and the sizes beside them agree.
  struct Rate {
    double rate;
    const char* text;
  };
  for (Rate r : {Rate{-1, ""}, Rate{0, "0 B/s"}, Rate{959.6, "960 B/s"}, Rate{1024, "1.0 KiB/s"},
                 Rate{11520, "11.2 KiB/s"}, Rate{3 * 1048576.0, "3.0 MiB/s"}})
    EXPECT_EQ(RateText(r.rate), r.text) << r.rate;

  struct Span {
    int64_t seconds;
    const char* text;
  };
  for (Span d : {Span{-1, ""}, Span{0, "0:00"}, Span{59, "0:59"}, Span{3599, "59:59"},
                 Span{3723, "1:02:03"}, Span{100 * 3600, "100:00:00"}})
    EXPECT_EQ(DurationText(d.seconds), d.text) << d.seconds;

  struct Left {
    int64_t bytes;
    double rate;
    int64_t seconds;
  };
  for (Left l : {Left{960, 960, 1}, Left{0, 960, 0}, Left{100, 0, -1}, Left{100, -1, -1},
                 Left{-1, 960, -1}, Left{3723 * 100, 100, 3723}, Left{1LL << 40, 1, -1}})
    EXPECT_EQ(SecondsLeft(l.bytes, l.rate), l.seconds) << l.bytes << " at " << l.rate;
}

TEST(TransferFigures, LineSettings) {
  LineSettings line;
  line.handshake = Handshake::RtsCts;
  EXPECT_EQ(LineSettingsText("/dev/ttyUSB0", line), "/dev/ttyUSB0 115200 8N1 RTS/CTS");
  line.speed = 9600;
  line.parity = Parity::Even;
  line.stopBits = StopBits::Two;
  line.handshake = Handshake::XonXoff;
  EXPECT_EQ(LineSettingsText("/dev/ttyS0", line), "/dev/ttyS0 9600 8E2 XON/XOFF");
  line.parity = Parity::Odd;
  line.stopBits = StopBits::OneAndHalf;
  line.handshake = Handshake::None;
  EXPECT_EQ(LineSettingsText("/dev/pts/3", line), "/dev/pts/3 9600 8O1.5");
}

// The rate follows the last five seconds, and says nothing before the first second.
TEST(RateMeter, FollowsTheLastSeconds) {
  RateMeter m;
  m.reset(0, 0);
  EXPECT_EQ(m.bytesPerSecond(999), -1);
  m.add(1000, 1000);
  EXPECT_DOUBLE_EQ(m.bytesPerSecond(1000), 1000);
  for (uint64_t t = 2000; t <= 10000; t += 1000)
    m.add(t, 1000 + int64_t(t - 1000) * 2);  // speeds up to 2000/s
  EXPECT_DOUBLE_EQ(m.bytesPerSecond(10000), 2000);
  // Bytes going back (the next file counted from 0 again) start a new measurement.
  m.add(11000, 5);
  EXPECT_EQ(m.bytesPerSecond(11500), -1);
}

TEST(StatusLine, OkStaysUntilAMessageAndBlankIsWrittenOnce) {
  using Show = StatusLine::Show;
  struct Step {
    char request;
    Show expected;
  };  // M message, O ok, B blank, R reset
  const Step steps[] = {
      {'O', Show::Ok},      {'O', Show::Nothing},  // "OK" twice sets the text once
      {'B', Show::Nothing},                        // a blank keeps "OK"
      {'M', Show::Text},    {'B', Show::Blank},   {'B', Show::Nothing},
      {'O', Show::Ok},      {'R', Show::Nothing}, {'B', Show::Blank},  // reset forgets "OK"
  };
  StatusLine line;
  for (const Step& s : steps) {
    Show got = Show::Nothing;
    switch (s.request) {
      case 'M': got = line.message(); break;
      case 'O': got = line.ok(); break;
      case 'B': got = line.blank(); break;
      case 'R': line.reset(); break;
    }
    EXPECT_EQ(got, s.expected) << s.request;
  }
}

}  // namespace
}  // namespace kestrel::ui
