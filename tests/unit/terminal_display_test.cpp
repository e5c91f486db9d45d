#include "cli/terminal_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/json_events.h"
#include "platform/clock.h"

namespace kestrel::cli {
namespace {

// The engine's report of a file the partner took.
const FileReport kTaken{FileOutcome::Sent, "", "", -1, ""};

// What the engine tells the display: a file started (size -1: not known), a status in
// words, data flowing.
void start(TerminalDisplay& d, const std::string& name, int64_t size,
           FileType type = FileType::Default) {
  FileStart f;
  f.name = name;
  f.size = size;
  f.type = type;
  d.fileStarted(f);
}
void message(TerminalDisplay& d, const std::string& text) {
  d.status(TransferStatus{TransferStatus::Kind::Message, text});
}
void ok(TerminalDisplay& d) { d.status(TransferStatus{TransferStatus::Kind::DataFlowing, ""}); }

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

// What a display writes to, for which side, on whose clock.
struct Screen {
  Captured out;
  TransferRole side = TransferRole::Receiving;
  ManualClock clock;
  Screen() = default;
  explicit Screen(TransferRole role) : side(role) {}
};

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// A received file is done once the engine reports it stored; a sent one once the
// receiver has taken it.
TEST(TerminalDisplay, PlainLinesWhenNotATerminal) {
  for (TransferRole role : {TransferRole::Receiving, TransferRole::Sending}) {
    SCOPED_TRACE(role == TransferRole::Receiving ? "receiving" : "sending");
    Screen screen{role};
    auto& [out, side, clock] = screen;
    {
      TerminalDisplay d(out.f, false, clock);
      d.setRole(side);
      start(d, "report.txt", 2048, FileType::Text);
      for (int64_t done = 0; done <= 2048; done += 256) {
        if (done > 0) clock.advance(125);  // 2048 bytes in one second
        d.progress(done);
      }
      d.progress(2048);  // reported again: still one "done" line
      if (role == TransferRole::Sending) {
        EXPECT_EQ(count(out.text(), "done"), 0u);
      }
      d.fileFinished(kTaken);
      d.fileFinished(kTaken);
      message(d, "ZEOF _");
      ok(d);
      EXPECT_EQ(d.filesDone(), 1);
      EXPECT_EQ(d.bytesDone(), 2048u);
    }
    std::string s = out.text();
    EXPECT_EQ(count(s, "\n"), 3u) << s;
    EXPECT_NE(s.find("kestrelink-cli: report.txt: started (2048 bytes), Text\n"), std::string::npos)
        << s;
    EXPECT_NE(s.find("kestrelink-cli: report.txt: done (2048 bytes, 2.0 KiB/s)\n"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("kestrelink-cli: ZEOF\n"), std::string::npos) << s;  // no alternation marker
    EXPECT_EQ(s.find('\r'), std::string::npos);
  }
}

// A received text that its end-of-text mark ended: its line says so, beside the bytes
// stored (not the ones announced).
TEST(TerminalDisplay, ReceivedTextSaysItsEndOfTextMarkEndedIt) {
  FileReport stored{FileOutcome::Stored, "memo.txt", "", 12, ""};
  stored.bytes = 6;
  stored.endedAtEndOfText = true;
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "progress bar" : "plain lines");
    Screen screen;
    auto& [out, side, clock] = screen;
    {
      TerminalDisplay d(out.f, terminal, clock);
      d.setRole(side);
      start(d, "memo.txt", 12, FileType::Text);
      d.progress(12);
      d.fileFinished(stored);
      EXPECT_EQ(d.bytesDone(), 6u);
    }
    const std::string s = out.text();
    if (terminal) {
      EXPECT_NE(s.find("100%  OK, text ended at Ctrl-Z"), std::string::npos) << s;
    } else {
      EXPECT_NE(s.find("memo.txt: done (6 bytes), text ended at Ctrl-Z\n"), std::string::npos) << s;
    }
    EXPECT_EQ(s.find("done (12"), std::string::npos) << s;
  }
}

// The lines of a small batch: one byte is "1 byte", an empty file is done too, a file
// without a name draws nothing, and a partner's names and messages
// reach the terminal with their control characters escaped.
TEST(TerminalDisplay, SmallAndEmptyFilesAndHostileNames) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "progress bar" : "plain lines");
    Screen screen{TransferRole::Sending};
    auto& [out, side, clock] = screen;
    {
      TerminalDisplay d(out.f, terminal, clock);
      d.setRole(side);
      for (const auto& [name, size] : std::vector<std::pair<std::string, int64_t>>{
               {"one.bin", 1},
               {"empty.bin", 0},
               {"\x1b]0;owned\x07\x1b[2J\nx", 5},
               // A C1 control sequence introducer alone, and a right-to-left override.
               {"\x9b"
                "2J\xe2\x80\xae"
                "txt.exe",
                0}}) {
        start(d, name, size);
        d.progress(size);
        d.fileFinished(kTaken);
      }
      start(d, "", -1);  // a file without a name draws nothing
      message(d, "'\x1b[31mred' cannot be read");
      d.finishLine();
      EXPECT_EQ(d.filesDone(), 4);
      EXPECT_EQ(d.bytesDone(), 6u);
    }
    std::string s = out.text();
    EXPECT_EQ(s.find('\x1b', 0), s.find("\x1b[K")) << "only the display's own line clearing";
    EXPECT_EQ(s.find('\x07'), std::string::npos);
    EXPECT_NE(s.find("\\x1b]0;owned\\x07\\x1b[2J\\x0ax"), std::string::npos) << s;
    EXPECT_NE(s.find("'\\x1b[31mred' cannot be read"), std::string::npos) << s;
    EXPECT_EQ(s.find('\x9b'), std::string::npos) << s;
    EXPECT_EQ(s.find("\xe2\x80\xae"), std::string::npos) << s;
    EXPECT_NE(s.find("\\x9b2J\\u202etxt.exe"), std::string::npos) << s;
    EXPECT_EQ(s.find("bytes, 1 B"), std::string::npos);
    EXPECT_EQ(s.find("(1 bytes"), std::string::npos) << s;
    // No line that is only a placeholder or empty.
    for (const char* bad : {"\n-\n", "\r-\x1b[K\n", "\n\n", "\r\x1b[K\n"})
      EXPECT_EQ(s.find(bad), std::string::npos) << s;
    if (!terminal) {
      EXPECT_NE(s.find("one.bin: started (1 byte)\n"), std::string::npos) << s;
      EXPECT_NE(s.find("one.bin: done (1 byte"), std::string::npos) << s;
      EXPECT_NE(s.find("empty.bin: done (0 bytes)\n"), std::string::npos) << s;
    } else {
      EXPECT_EQ(count(s, "\n"), 5u) << s;  // one line per file and one for the message
    }
  }
}

// A file's "done" line may wait for what is written next (one write for the two lines
// of a batch), but never past it: the lines keep their order, and the last one is there
// once the line is finished.
TEST(TerminalDisplay, PlainLinesKeepTheirOrder) {
  Screen screen{TransferRole::Sending};
  auto& [out, side, clock] = screen;
  TerminalDisplay d(out.f, false, clock);
  d.setRole(side);
  start(d, "a.bin", 10);
  d.progress(10);
  d.fileFinished(kTaken);
  start(d, "b.bin", 20);
  std::string s = out.text();
  ASSERT_NE(s.find("a.bin: done"), std::string::npos) << s;
  EXPECT_LT(s.find("a.bin: done"), s.find("b.bin: started")) << s;
  d.progress(20);
  d.fileFinished(kTaken);
  message(d, "Bad CRC");
  s = out.text();
  ASSERT_NE(s.find("b.bin: done"), std::string::npos) << s;
  EXPECT_LT(s.find("b.bin: done"), s.find("Bad CRC")) << s;
  start(d, "c.bin", 30);
  d.progress(30);
  d.fileFinished(kTaken);
  d.finishLine();
  s = out.text();
  EXPECT_EQ(count(s, "\n"), 7u) << s;
  const size_t lastLine = s.rfind('\n', s.size() - 2) + 1;
  EXPECT_EQ(s.compare(lastLine, 27, "kestrelink-cli: c.bin: done"), 0) << s;
}

// What a terminal shows at the end: each line as last drawn.
std::vector<std::string> shownLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl = s.find('\n'); nl != std::string::npos;
       start = nl + 1, nl = s.find('\n', start)) {
    std::string line = s.substr(start, nl - start);
    line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, "\x1b[K") == 0)
      line.resize(line.size() - 3);
    lines.push_back(line);
  }
  return lines;
}

// On a terminal every finished file's line ends with its result, whatever the engine
// says afterwards (the session's end, a status "OK" it never sent for this file); the
// messages after it go on a line of their own.
TEST(TerminalDisplay, AFinishedFileKeepsItsResultOnItsLine) {
  for (TransferRole role : {TransferRole::Receiving, TransferRole::Sending}) {
    SCOPED_TRACE(role == TransferRole::Receiving ? "receiving" : "sending");
    Screen screen{role};
    auto& [out, side, clock] = screen;
    {
      TerminalDisplay d(out.f, true, clock);
      d.setRole(side);
      struct File {
        std::string name;
        FileReport report;
      } files[] = {{"first.bin", kTaken},
                   {"skipped.bin", {FileOutcome::Skipped, "", "", -1, "the receiver skipped it"}},
                   {"middle.bin", kTaken},
                   {"last.txt", kTaken}};
      for (const File& f : files) {
        start(d, f.name, 5000);
        ok(d);  // the header was taken
        if (f.report.outcome == FileOutcome::Skipped) {
          d.fileFinished(f.report);
          message(d, "ZSKIP _");
          continue;
        }
        clock.advance(500);
        d.progress(5000);
        d.fileFinished(f.report);
      }
      // The session's end is the summary's to say: no line of its own.
      d.status(TransferStatus{TransferStatus::Kind::SessionEnded, role == TransferRole::Receiving
                                                                      ? "Receive files : end _"
                                                                      : "Send files : end"});
      ok(d);
    }
    std::vector<std::string> lines = shownLines(out.text());
    const std::pair<std::string, std::string> expected[] = {
        // how each line starts and ends
        {"first.bin  4.9 KiB  [", "100%  9.8 KiB/s  OK"},
        {"skipped.bin  4.9 KiB  [", "0%  the receiver skipped it"},
        {"ZSKIP", "ZSKIP"},
        {"middle.bin  4.9 KiB  [", "100%  9.8 KiB/s  OK"},
        {"last.txt  4.9 KiB  [", "100%  9.8 KiB/s  OK"}};
    ASSERT_EQ(lines.size(), std::size(expected)) << out.text();
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto& [starts, ends] = expected[i];
      EXPECT_EQ(lines[i].rfind(starts, 0), 0u) << lines[i];
      EXPECT_TRUE(lines[i].size() >= ends.size() &&
                  lines[i].compare(lines[i].size() - ends.size(), ends.size(), ends) == 0)
          << lines[i];
    }
  }
}

// Before the first file, a transfer only waits for its partner: the designed timeouts
// and wait statuses say so once in words instead of reading like errors; after the first
// file they show as they are.
TEST(TerminalDisplay, ATransferWaitsForItsPartnerInPlainWords) {
  struct Case {
    TransferRole role;
    const char* waiting;
    std::vector<std::string> before;  // statuses before the first file
  };
  for (const Case& c :
       {Case{TransferRole::Receiving,
             "Waiting for the sender",
             {"TIMEOUT _", "TIMEOUT", "Wait data"}},
        Case{TransferRole::Sending, "Waiting for the receiver", {"wait ZRINIT", "TIMEOUT"}}}) {
    Screen screen{c.role};
    auto& [out, side, clock] = screen;
    {
      TerminalDisplay d(out.f, false, clock);
      d.setRole(side);
      for (const std::string& text : c.before) message(d, text);
      start(d, "a.bin", -1);
      message(d, "TIMEOUT");
    }
    std::string s = out.text();
    EXPECT_EQ(count(s, c.waiting), 1u) << s;
    EXPECT_EQ(count(s, "TIMEOUT"), 1u) << s;
    EXPECT_EQ(count(s, "ZRINIT"), 0u) << s;
    EXPECT_LT(s.find(c.waiting), s.find("TIMEOUT"));
  }
}

// A file's rate is shown once it has taken 100 ms and 1 KiB; below that the time is the
// protocol's turnarounds and the clock's steps, and the rate would be noise ("1000 B/s"
// for one byte in a millisecond, "5 B/s" for six bytes after a second of handshakes).
TEST(TerminalDisplay, AFileRateOnlyWhenItMeansSomething) {
  struct Case {
    uint32_t bytes;
    uint64_t ms;
    std::string rate;  // "" for none
  } cases[] = {{1, 1, ""},
               {1, 2, ""},
               {6, 1200, ""},
               {1023, 5000, ""},
               {4096, 0, ""},
               {4096, 99, ""},
               {1024, 100, "10.0 KiB/s"},
               {300000, 250, "1.1 MiB/s"},
               {300000, 50, "5.7 MiB/s"},
               {300000, 49, ""},
               {65535, 50, ""}};
  for (bool terminal : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(terminal ? "progress bar, " : "plain lines, ") +
                   std::to_string(c.bytes) + " bytes in " + std::to_string(c.ms) + " ms");
      Screen screen{TransferRole::Sending};
      auto& [out, side, clock] = screen;
      {
        TerminalDisplay d(out.f, terminal, clock);
        d.setRole(side);
        start(d, "f.bin", c.bytes);
        clock.advance(c.ms);
        d.progress(c.bytes);
        d.fileFinished(kTaken);
      }
      std::string s = out.text();
      std::string last = s.substr(s.rfind(terminal ? '\r' : ':'));
      if (c.rate.empty()) EXPECT_EQ(last.find("/s"), std::string::npos) << last;
      else
        EXPECT_NE(last.find(terminal ? "  " + c.rate + "  OK" : ", " + c.rate + ")"),
                  std::string::npos)
            << last;
    }
  }
}

// A received file counts once it is stored, with the bytes on disk: not when its last
// byte arrives (it may yet be refused its name), never with its announced size, and not
// at all when it ended short. What became of a file that had its name ends its line.
TEST(TerminalDisplay, ReceivedFilesCountWhatWasStored) {
  auto report = [](FileOutcome outcome, int64_t bytes, std::string reason) {
    FileReport r;
    r.outcome = outcome;
    r.bytes = bytes;
    r.reason = std::move(reason);
    return r;
  };
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "progress bar" : "plain lines");
    Screen screen{TransferRole::Receiving};
    auto& [out, side, clock] = screen;
    {
      TerminalDisplay d(out.f, terminal, clock);
      d.setRole(side);
      start(d, "short.bin", 1000000000);
      d.progress(3);
      d.fileFinished(
          report(FileOutcome::Incomplete, 3, "ended at byte 3 of the 1000000000 announced"));
      EXPECT_EQ(d.unfinishedFile(), "");  // reported: the summary need not name it again
      start(d, "kept.txt", 5);
      d.progress(5);  // every byte here, and yet not stored
      EXPECT_EQ(d.filesDone(), 0);
      d.fileFinished(report(FileOutcome::Skipped, -1, "a read-only file of that name is kept"));
      start(d, "new.txt", 100);
      d.progress(100);
      d.fileFinished(report(FileOutcome::Stored, 94, "replaced one"));
      start(d, "cut.bin", 50);
      d.progress(20);
      EXPECT_EQ(d.unfinishedFile(), "cut.bin");  // the transfer ended on it, unsaid
      d.finishLine();
      EXPECT_EQ(d.filesDone(), 1);
      EXPECT_EQ(d.bytesDone(), 94u);
    }
    const std::string s = out.text();
    EXPECT_EQ(s.find("done (1000000000"), std::string::npos) << s;
    EXPECT_EQ(s.find("kept.txt: done"), std::string::npos) << s;
    if (terminal) {
      const std::vector<std::string> lines = shownLines(s);
      ASSERT_EQ(lines.size(), 4u) << s;
      EXPECT_NE(lines[0].find("incomplete: ended at byte 3"), std::string::npos) << lines[0];
      EXPECT_NE(lines[2].find("OK, replaced one"), std::string::npos) << lines[2];
    } else {
      EXPECT_NE(s.find("new.txt: done (94 bytes), replaced one\n"), std::string::npos) << s;
    }
  }
}

TEST(TerminalDisplay, SummaryLine) {
  struct Case {
    int files;
    uint64_t bytes, ms;
    std::vector<FileNotDone> notDone;
    const char* label;
    std::string expected;
  } cases[] = {
      {3,
       5452595,
       1200,
       {{"missing.bin", "cannot be read"}},
       "not sent",
       "3 files, 5.2 MiB in 1.2 s (4.3 MiB/s); 1 not sent: missing.bin (cannot be read)"},
      {1, 1, 1000, {}, "not sent", "1 file, 1 B in 1.0 s"},             // too few bytes for a rate
      {4, 305049, 25, {}, "not sent", "4 files, 297.9 KiB in 0.03 s"},  // too short a time
      {1, 1024, 100, {}, "not sent", "1 file, 1.0 KiB in 0.1 s (10.0 KiB/s)"},
      {0,
       0,
       0,
       {{"a", "is a folder"}, {"b\x1b", "cannot be read"}},
       "not sent",
       "0 files, 0 B in 0.00 s; 2 not sent: a (is a folder), b\\x1b (cannot be read)"},
      {2,
       2048,
       500,
       {{"c.bin", "cancelled"}},
       "failed",
       "2 files, 2.0 KiB in 0.5 s (4.0 KiB/s); 1 failed: c.bin (cancelled)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SummaryLine(c.files, c.bytes, c.ms, c.notDone, c.label), c.expected);
  // Files the rule for existing files left out come last, apart from those not stored.
  EXPECT_EQ(SummaryLine(1, 3, 1000, {{"big.bin", "incomplete"}}, "not stored",
                        {{"notes.txt", "a file of that name is here"}}),
            "1 file, 3 B in 1.0 s; 1 not stored: big.bin (incomplete); 1 skipped: notes.txt (a "
            "file of that name is here)");
}

TEST(TerminalDisplay, ProgressBarRedrawnAtMostTenTimesASecond) {
  Screen screen;
  auto& [out, side, clock] = screen;
  TerminalDisplay d(out.f, true, clock);
  d.setRole(side);
  start(d, "big.bin", 100000);
  size_t before = count(out.text(), "\r");
  // 1000 progress calls over one second: about ten redraws, not a thousand.
  for (int i = 1; i <= 1000; ++i) {
    clock.advance(1);
    d.progress(i * 99);
  }
  size_t redraws = count(out.text(), "\r") - before;
  EXPECT_GE(redraws, 9u);
  EXPECT_LE(redraws, 11u);
  d.progress(100000);  // completion is always drawn
  d.finishLine();
  std::string s = out.text();
  std::string last = s.substr(s.rfind('\r'));
  EXPECT_NE(last.find("big.bin"), std::string::npos) << last;
  EXPECT_NE(last.find("100%"), std::string::npos) << last;
  EXPECT_NE(last.find("97.7 KiB"), std::string::npos) << last;
  EXPECT_NE(last.find("KiB/s"), std::string::npos) << last;
  EXPECT_EQ(s.back(), '\n');
}

TEST(CliFrontEnd, MessageBoxGoesToTheStreamWithItsCaption) {
  Captured out;
  CliFrontEnd fe(out.f, nullptr);
  fe.MessageBox("Serial setting failed", "Error", MessageIcon::None);
  fe.MessageBox("Error", "  ", MessageIcon::Exclamation);
  EXPECT_EQ(out.text(), "kestrelink-cli: Error: Serial setting failed\nkestrelink-cli: Error\n");
}

// Data flowing half-way through a file is no result: "OK" waits for the file's end, and a
// problem's words shown before go once data flows again.
TEST(TerminalDisplay, NoOkBeforeTheFileIsDone) {
  Screen screen{TransferRole::Sending};
  auto& [out, side, clock] = screen;
  {
    TerminalDisplay d(out.f, true, clock);
    d.setRole(side);
    start(d, "half.bin", 10000);
    message(d, "Retry 1");
    clock.advance(500);
    d.progress(5000);
    ok(d);
  }
  const std::vector<std::string> lines = shownLines(out.text());
  ASSERT_FALSE(lines.empty()) << out.text();
  EXPECT_EQ(lines.back().find("OK"), std::string::npos) << lines.back();
  EXPECT_EQ(lines.back().find("Retry"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(" 50%"), std::string::npos) << lines.back();
}

// One file's whole life on a display: started, data, a status, taken by the receiver.
void sendOneFile(TerminalDisplay& d, ManualClock& clock) {
  d.setRole(TransferRole::Sending);
  start(d, "report.txt", 2048, FileType::Text);
  for (int64_t done = 0; done <= 2048; done += 256) {
    clock.advance(125);
    d.progress(done);
  }
  message(d, "Retry 1");
  d.fileFinished(kTaken);
}

// How much the display says: quiet says nothing of the transfer but still counts it; a
// job in the background gets plain lines instead of a bar; verbose gives each status a
// line of its own, also on a terminal.
TEST(TerminalDisplay, QuietVerboseAndInTheBackground) {
  struct Case {
    const char* what;
    bool terminal;
    Verbosity verbosity;
    bool foreground;
    bool anything, bar, statusLine;
  } cases[] = {
      {"quiet, terminal", true, Verbosity::Quiet, true, false, false, false},
      {"quiet, plain", false, Verbosity::Quiet, true, false, false, false},
      {"normal, terminal", true, Verbosity::Normal, true, true, true, false},
      {"normal, background", true, Verbosity::Normal, false, true, false, true},
      {"verbose, terminal", true, Verbosity::Verbose, true, true, true, true},
      {"verbose, background", true, Verbosity::Verbose, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen screen;
    auto& [out, side, clock] = screen;
    {
      TerminalDisplay d(out.f, c.terminal, clock);
      d.setVerbosity(c.verbosity);
      d.setForeground([&c] { return c.foreground; });
      sendOneFile(d, clock);
      EXPECT_EQ(d.filesDone(), 1);
      EXPECT_EQ(d.bytesDone(), 2048u);
    }
    const std::string s = out.text();
    EXPECT_EQ(!s.empty(), c.anything) << s;
    EXPECT_EQ(s.find('\r') != std::string::npos, c.bar) << s;
    EXPECT_EQ(s.find("kestrelink-cli: Retry 1\n") != std::string::npos, c.statusLine) << s;
  }
}

// A receive's wait is one line for people; verbose shows the protocol's own words.
TEST(TerminalDisplay, VerboseShowsTheWaitAsItIs) {
  Screen screen{TransferRole::Receiving};
  auto& [out, side, clock] = screen;
  {
    TerminalDisplay d(out.f, false, clock);
    d.setRole(side);
    d.setVerbosity(Verbosity::Verbose);
    message(d, "TIMEOUT");
    message(d, "TIMEOUT _");
  }
  // The second is the same words again: counted.
  EXPECT_EQ(out.text(), "kestrelink-cli: TIMEOUT\nkestrelink-cli: TIMEOUT (repeated once)\n");
}

// Numbers in the lines a display wrote: "ZRPOS (repeated 1000 times)" -> 1000.
std::vector<uint64_t> repeatCounts(const std::string& s) {
  std::vector<uint64_t> counts;
  const std::string mark = "(repeated ";
  for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) {
    const std::string rest = s.substr(at + mark.size());
    counts.push_back(rest.rfind("once", 0) == 0 ? 1 : std::stoull(rest));
  }
  return counts;
}

// A receiver that asks for the same data 3000 times in three seconds: the status is
// shown once, then its count at most once a second, and what is left of the count when
// other words come. Not one repeat is lost from the counts.
TEST(TerminalDisplay, ARepeatedStatusIsCountedAtMostOnceASecond) {
  const struct {
    const char* what;
    bool terminal;
    Verbosity verbosity;
  } cases[] = {
      {"plain lines", false, Verbosity::Normal},
      {"progress bar", true, Verbosity::Normal},
      {"verbose", false, Verbosity::Verbose},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Screen screen{TransferRole::Sending};
    auto& [out, side, clock] = screen;
    {
      TerminalDisplay d(out.f, c.terminal, clock);
      d.setRole(side);
      d.setVerbosity(c.verbosity);
      start(d, "stuck.bin", 100000);
      for (int i = 0; i < 3000; ++i) {
        clock.advance(1);
        // The engine marks every other one so that a window sees a change.
        d.status(
            TransferStatus{TransferStatus::Kind::Repositioned, i % 2 ? "ZRPOS _" : "ZRPOS", 4096});
      }
      message(d, "the receiver asked for byte 4096 again 3000 times without taking data");
    }
    const std::string s = out.text();
    EXPECT_EQ(count(s, "ZRPOS"), 4u) << s;
    EXPECT_EQ(repeatCounts(s), (std::vector<uint64_t>{1000, 1000, 999})) << s;
    EXPECT_LT(s.find("(repeated 999 times)"), s.find("the receiver asked")) << s;
  }
}

// Other words, a new file and the end of the run each show the count that is left; the
// same words in the next file are new there.
TEST(TerminalDisplay, ARepeatCountIsShownBeforeWhatComesNext) {
  Screen screen{TransferRole::Sending};
  auto& [out, side, clock] = screen;
  {
    TerminalDisplay d(out.f, false, clock);
    d.setRole(side);
    start(d, "a.bin", 100);
    message(d, "Retry");
    message(d, "Retry _");
    message(d, "Retry");
    message(d, "Timeout");
    message(d, "Retry _");
    message(d, "Retry");
    start(d, "b.bin", 100);
    message(d, "Retry _");
    message(d, "Retry");
    message(d, "Retry _");
  }
  const std::string s = out.text();
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = s.find('\n', at)) != std::string::npos; at = end + 1)
    if (s.compare(at, 15, "kestrelink-cli:") == 0 && s.find("started", at) > end)
      lines.push_back(s.substr(at + 16, end - at - 16));
  EXPECT_EQ(lines, (std::vector<std::string>{"Retry", "Retry (repeated 2 times)", "Timeout",
                                             "Retry", "Retry (repeated once)", "Retry",
                                             "Retry (repeated 2 times)"}))
      << s;
}

// With events set, the display writes JSON lines only; progress at most four times a
// second by the injected clock, and the file's end once.
TEST(TerminalDisplay, JsonEventsInPlaceOfLines) {
  Screen screen{TransferRole::Receiving};
  auto& [out, side, clock] = screen;
  {
    JsonEvents events(out.f, clock);
    TerminalDisplay d(out.f, true, clock);
    d.setEvents(&events);
    d.setRole(side);
    events.session(side, "/dev/ttyUSB0", 115200, TransferProtocol::Xmodem);
    start(d, "caf\xc3\xa9 \x1b.bin", 100000);
    for (int64_t done = 1000; done <= 100000; done += 1000) {
      clock.advance(20);  // 100 calls in two seconds
      d.progress(done);
    }
    d.progress(100000);
    message(d, "Retry 1");
    d.fileFinished(FileReport{FileOutcome::Stored, "caf\xc3\xa9 \x1b.bin", "/in/x", 100000, ""});
    EXPECT_EQ(d.filesDone(), 1);
  }
  const std::string s = out.text();
  EXPECT_EQ(s.find('\r'), std::string::npos) << s;
  EXPECT_EQ(s.find("kestrelink-cli"), std::string::npos) << s;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = s.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(s.substr(at, end - at));
  ASSERT_GE(lines.size(), 4u) << s;
  EXPECT_EQ(lines[0], R"({"event":"session","time":0,"role":"receive","port":"/dev/ttyUSB0",)"
                      R"("speed":115200,"protocol":"xmodem"})");
  // The name as it is, in JSON's own escapes.
  EXPECT_EQ(
      lines[1].rfind(R"({"event":"file","time":0,"name":"café \u001b.bin","size":100000,)", 0), 0u)
      << lines[1];
  EXPECT_LE(count(s, R"("event":"progress")"), 2 * 4 + 1) << s;
  EXPECT_GE(count(s, R"("event":"progress")"), 2 * 4 - 1) << s;
  EXPECT_EQ(count(s, R"("bytes":100000)"), 1u) << s;
  EXPECT_EQ(count(s, R"({"event":"message","time":2000,"level":"status","text":"Retry 1"})"), 1u)
      << s;
  EXPECT_EQ(lines.back(),
            R"({"event":"file_done","time":2000,"name":"café \u001b.bin","path":"/in/x",)"
            R"("size":100000,"outcome":"stored","reason":""})");
}

}  // namespace
}  // namespace kestrel::cli
