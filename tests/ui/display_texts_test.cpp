#include "ui/display_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kestrel::ui {
namespace {

TEST(FileSizeText, Table) {
  struct Case { uint32_t bytes; const char* text; };
  const Case cases[] = {
      {0, "0"},          {1023, "1023"},       {1024, "1KB"},
      {1535, "1KB"},     {1536, "2KB"},        {1048575, "1024KB"},
      {1048576, "1.0MB"}, {1572864, "1.5MB"},  {0xFFFFFFFFu, "4096.0MB"},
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

  // The Unix-time form converts to the local zone first.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "JST-9", 1);
  tzset();
  EXPECT_EQ(FileDateText(int64_t{1015286823}), "2002/03/05 09:07:03");  // 00:07:03 UTC
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(ProgressSizeText, Table) {
  struct Case { uint32_t bytes; const char* text; };
  const Case cases[] = {
      {0, "0 byte"}, {1023, "1023 byte"}, {1024, "1 KB"}, {1535, "1 KB"},
      {1536, "2 KB"}, {0xFFFFFFFFu, "4194304 KB"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressSizeText(c.bytes), c.text) << c.bytes;
}

TEST(ProgressStep, Table) {
  struct Case { int64_t done, total; int step; };
  const Case cases[] = {
      {19, 1000, 0}, {20, 1000, 1}, {500, 1000, 13}, {1000, 1000, 25},
      {500, 0, 0},   {500, -1, 0},  {0x7FFFFFFF, 0x7FFFFFFF, 25},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressStep(c.done, c.total), c.step) << c.done << "/" << c.total;
}

TEST(StatusLine, OkStaysUntilAMessageAndBlankIsWrittenOnce) {
  using Show = StatusLine::Show;
  struct Step { char request; Show expected; };  // M message, O ok, B blank, R reset
  const Step steps[] = {
      {'O', Show::Ok},   {'O', Show::Nothing},  // "OK" twice sets the text once
      {'B', Show::Nothing},                     // a blank keeps "OK"
      {'M', Show::Text}, {'B', Show::Blank}, {'B', Show::Nothing},
      {'O', Show::Ok},   {'R', Show::Nothing}, {'B', Show::Blank},  // reset forgets "OK"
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
