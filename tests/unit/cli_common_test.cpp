/*
 * Unit tests for the command-line front end's shared layer: the common-option parser, applying
 * parsed options to transfer settings, mapping outcomes to exit statuses, the terminal progress
 * display, the message-box front end, and the session that maps file arguments below a root folder
 * and runs transfers. Parser tests go through a local helper that repeats a subcommand's argument
 * loop. Display tests capture output in a temporary file and use a ManualClock, so rates and
 * redraw throttling are fixed. Session tests use a temporary folder as root and an in-memory port
 * pair, so openPort and run need no hardware.
 */
#include "cli/cli_common.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/memory_port.h"
#include "serial/port_setup.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

// Runs the common-option parser over a whole argument list, as a subcommand does;
// words it does not take are collected.
struct Parsed {
  CommonOptions options;
  std::vector<std::string> rest;
  std::string error;
  // Result of the final call; it stays NotCommon for an empty list.
  OptionParse last = OptionParse::NotCommon;
};

// words is taken by value so data() gives writable char* that stay valid for the whole loop.
Parsed parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  Parsed p;
  int argc = int(argv.size());
  for (int i = 0; i < argc; ++i) {
    // i is passed so the parser can step past a separate value word, as with "--port pty", which
    // then never reaches rest.
    p.last = ParseCommonOption(argc, argv.data(), i, p.options, p.error);
    // Stopping at the first Error or Help keeps p.error about that word.
    if (p.last == OptionParse::Error || p.last == OptionParse::Help) return p;
    if (p.last == OptionParse::NotCommon) p.rest.push_back(argv[i]);
  }
  return p;
}

TEST(CliOptions, CommonOptionsAreTakenAndTheRestLeft) {
  // "--dir x" is not a common option, so both words stay in rest, in order among the file names.
  Parsed p = parse({"--port", "pty", "--baud=57600", "a.txt", "--parity", "even", "--stop-bits", "1.5",
                    "--handshake", "rts-cts", "--type", "text", "--names-euc", "--convert-contents",
                    "--escape-all", "--root", "/srv", "--dir", "x", "b.txt"});
  ASSERT_EQ(p.last, OptionParse::NotCommon) << p.error;
  EXPECT_EQ(p.options.port, "pty");
  EXPECT_EQ(p.options.baud, 57600u);
  EXPECT_EQ(p.options.parity, 2);
  EXPECT_EQ(p.options.stopBits, 1);
  EXPECT_EQ(p.options.handshake, 1);
  EXPECT_EQ(p.options.fileType, FileType::Text);
  EXPECT_TRUE(p.options.namesEuc && p.options.convertContents && p.options.escapeAll);
  EXPECT_EQ(p.options.root, "/srv");
  EXPECT_EQ(p.rest, (std::vector<std::string>{"a.txt", "--dir", "x", "b.txt"}));
}

TEST(CliOptions, BadValuesAreUsageErrorsNamingTheOption) {
  struct Case {
    std::vector<std::string> words;
    const char* mentions;
  };
  // The cases cover a missing value, a non-number, zero, a negative, an overflow, unknown names,
  // wrong letter case, an empty value after '=', and a flag given a value.
  const Case cases[] = {
      {{"--baud"}, "--baud"},
      {{"--baud", "fast"}, "--baud"},
      {{"--baud", "0"}, "--baud"},
      {{"--baud", "-9600"}, "--baud"},
      {{"--baud", "99999999999999999999"}, "--baud"},
      {{"--parity", "mark"}, "--parity"},
      {{"--stop-bits", "3"}, "--stop-bits"},
      {{"--handshake", "dtr"}, "--handshake"},
      {{"--type", "TEXT"}, "--type"},
      {{"--port="}, "--port"},
      {{"--escape-all=yes"}, "--escape-all"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.words);
    EXPECT_EQ(p.last, OptionParse::Error) << c.words[0];
    EXPECT_NE(p.error.find(c.mentions), std::string::npos) << p.error;
  }
  EXPECT_EQ(parse({"--help"}).last, OptionParse::Help);
}

TEST(CliOptions, OverridesChangeOnlyWhatWasGiven) {
  TransferOptions o;
  o.dcb.BaudRate = 9600;
  o.dcb.Parity = 1;
  o.dcb.flags = dcbflag::OutX | dcbflag::InX;
  o.handshakeType = 2;
  CommonOptions c;
  c.baud = 115200u;
  c.handshake = 1;
  c.escapeAll = true;
  // Only fields set in c change o. Handshake 1 clears the software flow flags OutX and InX and
  // sets OutxCtsFlow.
  ApplyOverrides(c, o);
  EXPECT_EQ(o.dcb.BaudRate, 115200u);
  EXPECT_EQ(o.dcb.Parity, 1);  // not given: kept
  EXPECT_EQ(o.handshakeType, 1);
  EXPECT_EQ(o.dcb.flags & (dcbflag::OutX | dcbflag::InX), 0u);
  EXPECT_NE(o.dcb.flags & dcbflag::OutxCtsFlow, 0u);
  EXPECT_EQ(o.zmodem.escapeAllControl, 1);
  EXPECT_EQ(o.fileNamesEuc, 0);
}

TEST(CliOptions, ExitStatusForEachOutcome) {
  EXPECT_EQ(ExitStatusFor(TransferOutcome::Success), 0);
  EXPECT_EQ(ExitStatusFor(TransferOutcome::Failed), 1);
  EXPECT_EQ(ExitStatusFor(TransferOutcome::Cancelled), 130);
  // None has no status of its own and falls back to the failure status 1.
  EXPECT_EQ(ExitStatusFor(TransferOutcome::None), 1);
}

// The display's output, captured in a temporary file.
struct Captured {
  std::FILE* f = std::tmpfile();
  ~Captured() { std::fclose(f); }
  // Flushes first so text still buffered by the display is read. Each call returns everything
  // written so far, not just new output.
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
  // The search restarts one past each hit, so overlapping occurrences are counted too.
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
      // Eight steps of 256 bytes, 125 ms apart, take 1000 ms for 2048 bytes, which gives 2.0 KB/s.
      if (done > 0) clock.advance(125);  // 2048 bytes in one second
      d.SetProgress(done);
    }
    d.SetProgress(2048);  // reported again: still one "done" line
    d.ShowMessage("ZEOF _");
    d.ShowOk();
    d.ShowBlank();
  }
  std::string s = out.text();
  // Only three lines appear: started, done and the message. The progress calls, ShowOk and
  // ShowBlank add none.
  EXPECT_EQ(count(s, "\n"), 3u) << s;
  EXPECT_NE(s.find("kestrelink-cli: report.txt: started (2048 bytes), Text\n"), std::string::npos) << s;
  EXPECT_NE(s.find("kestrelink-cli: report.txt: done (2048 bytes, 2.0 KB/s)\n"), std::string::npos) << s;
  // The trailing " _" is dropped from the message.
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
  // This is a baseline, because text() includes whatever the display wrote before the loop.
  size_t before = count(out.text(), "\r");
  // 1000 progress calls over one second: about ten redraws, not a thousand.
  for (int i = 1; i <= 1000; ++i) {
    clock.advance(1);
    // Progress reaches 99000, below the total, so no call here counts as completion.
    d.SetProgress(i * 99);
  }
  size_t redraws = count(out.text(), "\r") - before;
  EXPECT_GE(redraws, 9u);
  EXPECT_LE(redraws, 11u);
  d.SetProgress(100000);  // completion is always drawn
  d.finishLine();
  std::string s = out.text();
  // The last redraw begins at the final '\r'.
  std::string last = s.substr(s.rfind('\r'));
  EXPECT_NE(last.find("big.bin"), std::string::npos) << last;
  EXPECT_NE(last.find("100%"), std::string::npos) << last;
  // 100000 / 1024 = 97.66, shown as "97.7 KB".
  EXPECT_NE(last.find("97.7 KB"), std::string::npos) << last;
  EXPECT_NE(last.find("KB/s"), std::string::npos) << last;
  EXPECT_EQ(s.back(), '\n');
}

TEST(CliFrontEnd, MessageBoxGoesToTheStreamWithItsCaption) {
  Captured out;
  CliFrontEnd fe(out.f, FileType::Binary, nullptr);
  fe.MessageBox("Serial setting failed", "Error", MessageIcon::None);
  // A caption of only spaces is left out, so just the message text follows the prefix.
  fe.MessageBox("Error", "  ", MessageIcon::Exclamation);
  EXPECT_EQ(out.text(), "kestrelink-cli: Error: Serial setting failed\nkestrelink-cli: Error\n");
  EXPECT_EQ(fe.SelectedFileType(), FileType::Binary);
}

TEST(CliSession, FileArgumentsMapBelowTheRootOnly) {
  test::TempDir dir;
  CommonOptions o;
  o.root = dir.path();
  CliSession cli(o);
  ASSERT_EQ(cli.prepare(), kExitOk);
  std::string device, error;
  ASSERT_TRUE(cli.toDevicePath(dir.file("in/a.txt"), device, error)) << error;
  // Device paths start at the root and use backslashes. The root itself maps to "\".
  EXPECT_EQ(device, "\\in\\a.txt");
  ASSERT_TRUE(cli.toDevicePath(dir.path(), device, error)) << error;
  EXPECT_EQ(device, "\\");
  // A path that ".." takes outside the root is refused.
  EXPECT_FALSE(cli.toDevicePath(dir.file("../elsewhere.txt"), device, error));
  EXPECT_NE(error.find("not below the device root"), std::string::npos) << error;
  // Relative paths are taken from the working folder.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  bool ok = cli.toDevicePath("sub/b.txt", device, error);
  // The working folder is restored before asserting, so a failure does not leave the process
  // inside the temporary folder.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(device, "\\sub\\b.txt");
}

TEST(CliSession, RootThatIsNotAFolderIsAUsageError) {
  test::TempDir dir;
  test::writeFile(dir.file("file"), "x");
  // Both a regular file and a path that does not exist are refused as roots.
  for (std::string root : {dir.file("file"), dir.file("missing")}) {
    CommonOptions o;
    o.root = root;
    CliSession cli(o);
    EXPECT_EQ(cli.prepare(), kExitUsage) << root;
  }
}

TEST(CliSession, OverridesApplyToThisRunAndAreNotSaved) {
  test::TempDir dir;
  CommonOptions o;
  o.root = dir.path();
  o.baud = 57600u;
  o.handshake = 2;
  o.fileType = FileType::Text;
  CliSession cli(o);
  cli.setOptionStorePath(dir.file("Options"));
  ASSERT_EQ(cli.prepare(), kExitOk);
  cli.adoptPort(MemoryPort::makePair().first);
  ASSERT_EQ(cli.openPort(), kExitOk);
  EXPECT_EQ(cli.engine().options.dcb.BaudRate, 57600u);
  EXPECT_EQ(cli.engine().options.handshakeType, 2);
  EXPECT_FALSE(cli.engine().line.noHandshake);
  EXPECT_EQ(cli.engine().session.SelectedFileType(), FileType::Text);
  // A nonzero result from access means the option store file was never created.
  EXPECT_NE(access(dir.file("Options").c_str(), F_OK), 0);  // nothing written
}

TEST(CliSession, RunMapsTheOutcomeAndLeavesTheLineFree) {
  test::TempDir dir;
  CommonOptions o;
  o.root = dir.path();
  CliSession cli(o);
  cli.setOptionStorePath(dir.file("Options"));
  ASSERT_EQ(cli.prepare(), kExitOk);
  cli.adoptPort(MemoryPort::makePair().first);
  ASSERT_EQ(cli.openPort(), kExitOk);
  SessionContext& s = cli.engine().session;
  // A stale cancel flag from an earlier transfer.
  s.receiveCancel = true;  // left over: cleared before the transfer starts
  int status = cli.run(TransferRole::Receiving, [&] {
    EXPECT_TRUE(s.lineBusy);
    EXPECT_FALSE(s.receiveCancel);
    EXPECT_EQ(s.display(), &cli.display());
    return TransferOutcome::Success;
  });
  EXPECT_EQ(status, kExitOk);
  EXPECT_FALSE(s.lineBusy);
  // run resets the receive-dialog pointer to null once the transfer ends.
  EXPECT_EQ(s.currentReceiveDialog.load(), nullptr);
  // Ctrl-C during a send: the handler sets the send side's cancel request.
  status = cli.run(TransferRole::Sending, [&] {
    // raise runs the installed handler before it returns, so sendCancel is already set when it is
    // checked below.
    raise(SIGINT);
    return s.sendCancel ? TransferOutcome::Cancelled : TransferOutcome::Success;
  });
  EXPECT_EQ(status, kExitCancelled);
  // Cancelling the send side leaves the receive side's flag clear.
  EXPECT_FALSE(s.receiveCancel);
  // A cancel that escapes the transfer is still a cancel.
  status = cli.run(TransferRole::Sending, []() -> TransferOutcome { throw TransferCancelled{}; });
  EXPECT_EQ(status, kExitCancelled);
}

}  // namespace
}  // namespace kestrel::cli
