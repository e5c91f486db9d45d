#include "cli/terminal_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/clock.h"

namespace kestrel::cli {
namespace {

// The display's output, captured in a temporary file.
struct Captured {
  std::FILE* f = std::tmpfile();
  ~Captured() { std::fclose(f); }
  std::string text() {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  }
};

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(TerminalDisplay, PlainLinesWhenNotATerminal) {
  Captured out;
  SessionContext session;
  ManualClock clock;
  {
    TerminalDisplay d(out.f, false, session, clock);
    session.progressTotal = 2048;
    d.SetFileName("report.txt");
    d.SetTypeText("Text");
    d.SetSizeText(2048);
    for (int32_t done = 0; done <= 2048; done += 256) {
      if (done > 0) clock.advance(125);  // 2048 bytes in one second
      d.SetProgress(done);
    }
    d.SetProgress(2048);  // reported again: still one "done" line
    d.ShowMessage("ZEOF _");
    d.ShowOk();
    d.ShowBlank();
  }
  std::string s = out.text();
  EXPECT_EQ(count(s, "\n"), 3u) << s;
  EXPECT_NE(s.find("kestrelink-cli: report.txt: started (2048 bytes), Text\n"), std::string::npos) << s;
  EXPECT_NE(s.find("kestrelink-cli: report.txt: done (2048 bytes, 2.0 KB/s)\n"), std::string::npos) << s;
  EXPECT_NE(s.find("kestrelink-cli: ZEOF\n"), std::string::npos) << s;  // no alternation marker
  EXPECT_EQ(s.find('\r'), std::string::npos);
}

TEST(TerminalDisplay, ProgressBarRedrawnAtMostTenTimesASecond) {
  Captured out;
  SessionContext session;
  ManualClock clock;
  TerminalDisplay d(out.f, true, session, clock);
  session.progressTotal = 100000;
  d.SetFileName("big.bin");
  d.SetSizeText(100000);
  size_t before = count(out.text(), "\r");
  // 1000 progress calls over one second: about ten redraws, not a thousand.
  for (int i = 1; i <= 1000; ++i) {
    clock.advance(1);
    d.SetProgress(i * 99);
  }
  size_t redraws = count(out.text(), "\r") - before;
  EXPECT_GE(redraws, 9u);
  EXPECT_LE(redraws, 11u);
  d.SetProgress(100000);  // completion is always drawn
  d.finishLine();
  std::string s = out.text();
  std::string last = s.substr(s.rfind('\r'));
  EXPECT_NE(last.find("big.bin"), std::string::npos) << last;
  EXPECT_NE(last.find("100%"), std::string::npos) << last;
  EXPECT_NE(last.find("97.7 KB"), std::string::npos) << last;
  EXPECT_NE(last.find("KB/s"), std::string::npos) << last;
  EXPECT_EQ(s.back(), '\n');
}

TEST(CliFrontEnd, MessageBoxGoesToTheStreamWithItsCaption) {
  Captured out;
  CliFrontEnd fe(out.f, FileType::Binary, nullptr);
  fe.MessageBox("Serial setting failed", "Error", MessageIcon::None);
  fe.MessageBox("Error", "  ", MessageIcon::Exclamation);
  EXPECT_EQ(out.text(), "kestrelink-cli: Error: Serial setting failed\nkestrelink-cli: Error\n");
  EXPECT_EQ(fe.SelectedFileType(), FileType::Binary);
}

}  // namespace
}  // namespace kestrel::cli
