// Kestrelink's sender against lrzsz's receivers over pseudo-terminals: every file is
// compared by content with what rz or rb wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/termios_port.h"
#include "send_interop.h"
#include "support/link_simulator.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::escapeHeavyBytes;
using test::expectArrived;
using test::kExitWaitMs;
using test::LinkSimulator;
using test::LocalEngine;
using test::PtyPartner;
using test::SentFile;
using test::stage;
using test::TempDir;

TEST(SendInterop, BatchToRzArrivesByteForByte) {
  TempDir src, dst;
  const std::vector<SentFile> files = {
      {"big.bin", escapeHeavyBytes(3 * 1024 * 1024 + 5, 1)},
      {"empty.bin", ""},
      {"one.bin", "\x18"},
      {"odd1023.bin", escapeHeavyBytes(1023, 2)},
      {"odd1025.bin", escapeHeavyBytes(1025, 3)},
      {"odd4097.bin", escapeHeavyBytes(4097, 4)},
  };
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner rz({"rz", "-b"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LocalEngine sender(src.path(), rz.port());
  stage(src, sender, files);
  EXPECT_EQ(sender.send(), TransferOutcome::Success);
  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  expectArrived(dst, files);
}

TEST(SendInterop, WindowOnAndOff) {
  struct Case {
    const char* what;
    int windowOff;
    int windowLength;
  } cases[] = {{"window 4096", 0, 4096}, {"no window", 1, 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir src, dst;
    const std::vector<SentFile> files = {{"w.bin", escapeHeavyBytes(1024 * 1024 + 333, 5)}};
    KESTREL_SKIP_WITHOUT_LRZSZ();
    PtyPartner rz({"rz", "-b"}, dst.path());
    ASSERT_TRUE(rz.started()) << rz.error();
    LocalEngine sender(src.path(), rz.port());
    sender.engine.options().zmodem.sendWindowOff = c.windowOff;
    sender.engine.options().zmodem.sendWindowLength = c.windowLength;
    stage(src, sender, files);
    EXPECT_EQ(sender.send(), TransferOutcome::Success);
    EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
    expectArrived(dst, files);
    EXPECT_EQ(sender.engine.sender().stats().windowSize, c.windowOff ? 0u : 4096u);
  }
}

TEST(SendInterop, TextTypeToRzArrivesWithLfLineEnds) {
  TempDir src, dst;
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner rz({"rz"}, dst.path());  // rz follows the sender's ZCNL request
  ASSERT_TRUE(rz.started()) << rz.error();
  LocalEngine sender(src.path(), rz.port());
  sender.fileType = FileType::Text;
  stage(src, sender,
        {{"crlf.txt", "one\r\ntwo\r\nthree\r\n"},
         {"cr.txt", "one\rtwo\rthree\r"},
         {"lf.txt", "one\ntwo\n"}});
  EXPECT_EQ(sender.send(), TransferOutcome::Success);
  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  expectArrived(dst, {{"crlf.txt", "one\ntwo\nthree\n"},
                      {"cr.txt", "one\ntwo\nthree\n"},
                      {"lf.txt", "one\ntwo\n"}});
}

// kestrelink-cli send to rz, with a Shift-JIS partner for names and an EUC-JP one for
// text: the UTF-8 names reach rz's disk whole as their Shift-JIS bytes (those of 表 and
// ソ end in 0x5C, which is no separator there), UTF-8 text as EUC-JP with rz's LF line
// ends. A name with a character that has no Shift-JIS form is refused with its reason,
// the others still go, and the exit status says that not every file went.
TEST(SendInterop, CliSendsUtf8NamesAndTextInThePartnersCodes) {
  TempDir src, dst, home;
  KESTREL_SKIP_WITHOUT_LRZSZ();
  test::writeFile(src.file("日本語.txt"), "日本語\r\n\uFF71\r\n");
  test::writeFile(src.file("表ソ.txt"), "0x5C\r\n");
  test::writeFile(src.file("café①.txt"), "plain\r\n");
  PtyPartner rz({"rz"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LinkSimulator link(rz.port(), {}, {});
  ASSERT_TRUE(link.ok());
  {
    PtyPartner cli(
        {KESTREL_CLI_PATH, "send", "--port", link.nearPath(), "--type", "text", "--partner-names",
         "shift-jis", "--partner-text", "euc-jp", "日本語.txt", "café①.txt", "表ソ.txt"},
        src.path(), privateEnvironment(home));
    ASSERT_TRUE(cli.started()) << cli.error();
    EXPECT_EQ(cli.wait(kExitWaitMs), 1) << cli.log();
    EXPECT_NE(cli.log().find("1 not sent: café①.txt (has 'é' in its name, which has no form in "
                             "shift-jis)"),
              std::string::npos)
        << cli.log();
  }
  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  link.Stop();
  EXPECT_EQ(test::readFile(dst.file("\x93\xFA\x96\x7B\x8C\xEA.txt")),
            "\xC6\xFC\xCB\xDC\xB8\xEC\n\x8E\xB1\n");
  EXPECT_EQ(test::readFile(dst.file("\x95\x5C\x83\x5C.txt")), "0x5C\n");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dst.path()))
    if (e.path() != rz.logPath()) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"\x93\xFA\x96\x7B\x8C\xEA.txt", "\x95\x5C\x83\x5C.txt"}));
}

// What the user sees of a file's permissions after sending it to rz: the file's own
// (rz applies a mode that carries the regular file's type bits).
TEST(SendInterop, FilesArriveAtRzWithTheirOwnPermissions) {
  TempDir src, dst;

  KESTREL_SKIP_WITHOUT_LRZSZ();
  const struct {
    const char* name;
    mode_t mode;
  } files[] = {
      {"shared.txt", 0644}, {"private.txt", 0600}, {"tool.sh", 0755}, {"frozen.txt", 0444}};
  PtyPartner rz({"rz", "-b"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LocalEngine sender(src.path(), rz.port());
  for (const auto& f : files) {
    test::writeFile(src.file(f.name), f.name);
    ASSERT_EQ(::chmod(src.file(f.name).c_str(), f.mode), 0);
    sender.queue(f.name);
  }
  EXPECT_EQ(sender.send(), TransferOutcome::Success);
  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  for (const auto& f : files) {
    struct stat st {};
    ASSERT_EQ(::stat(dst.file(f.name).c_str(), &st), 0) << f.name;
    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.name;
  }
}

TEST(SendInterop, RzAskingForEscapedControlsGetsThem) {
  TempDir src, dst;
  std::string all;
  for (int i = 0; i < 64 * 1024; ++i) all += static_cast<char>(i * 7);
  const std::vector<SentFile> files = {{"ctl.bin", all}};
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner rz({"rz", "-b", "-e"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LocalEngine sender(src.path(), rz.port());
  stage(src, sender, files);
  EXPECT_EQ(sender.send(), TransferOutcome::Success);
  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  expectArrived(dst, files);
  EXPECT_TRUE(sender.engine.frame().escapeAllControl());  // taken from rz's ZRINIT
}

TEST(SendInterop, YmodemBatchToRb) {
  TempDir src, dst;
  const std::vector<SentFile> files = {
      {"first.bin", escapeHeavyBytes(100 * 1024 + 7, 6)},
      {"odd.bin", escapeHeavyBytes(1025, 7)},
      {"small.txt", "hello\n"},
  };
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner rb({"rb", "-b"}, dst.path());
  ASSERT_TRUE(rb.started()) << rb.error();
  LocalEngine sender(src.path(), rb.port());
  stage(src, sender, files);
  EXPECT_EQ(sender.send(), TransferOutcome::Success) << sender.result.failure.detail;
  EXPECT_FALSE(sender.engine.frame().zmodemSeen());
  EXPECT_EQ(rb.wait(kExitWaitMs), 0) << rb.log();
  expectArrived(dst, files);
}

TEST(SendInterop, YmodemToRbOverA115200Line) {
  // The throttled link makes the turn-around of each block's ACK cost what it costs on a
  // real line; the file still arrives whole (its duration is reported by the test run).
  TempDir src, dst;
  const std::vector<SentFile> files = {{"loady.bin", escapeHeavyBytes(300 * 1024, 11)}};
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner rb({"rb", "-b"}, dst.path());
  ASSERT_TRUE(rb.started()) << rb.error();
  LinkSimulator link(rb.port(), {.bytesPerSecond = 11520}, {.bytesPerSecond = 11520});
  ASSERT_TRUE(link.ok());
  {
    auto port = TermiosPort::open(link.nearPath());
    ASSERT_TRUE(port);
    LocalEngine sender(src.path(), *port);
    stage(src, sender, files);
    EXPECT_EQ(sender.send(), TransferOutcome::Success);
    EXPECT_EQ(rb.wait(kExitWaitMs), 0) << rb.log();
  }
  link.Stop();
  expectArrived(dst, files);
}

TEST(SendInterop, CancelInTheMiddleMakesRzGiveUp) {
  TempDir src, dst;
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner rz({"rz", "-b"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LocalEngine sender(src.path(), rz.port());
  stage(src, sender, {{"big.bin", escapeHeavyBytes(8 * 1024 * 1024, 8)}});
  sender.display.cancelAt(256 * 1024 + 1, sender.engine);
  EXPECT_EQ(sender.send(), TransferOutcome::Cancelled);
  EXPECT_EQ(sender.result.failure.kind, TransferFailure::Kind::Cancelled);
  int status = rz.wait(kExitWaitMs);
  EXPECT_NE(status, PtyPartner::kStillRunning);
  EXPECT_NE(status, 0) << rz.log();
}

TEST(SendInterop, NoisyLinkStillCarriesAMegabyteIntact) {
  TempDir src, dst;
  const std::vector<SentFile> files = {{"noisy.bin", escapeHeavyBytes(1024 * 1024, 9)}};
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner rz({"rz", "-b"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LinkSimulator link(rz.port(), {.bitErrorRate = 1e-5, .seed = 11},
                     {.bitErrorRate = 1e-5, .seed = 12});
  ASSERT_TRUE(link.ok());
  {
    auto port = TermiosPort::open(link.nearPath());
    ASSERT_TRUE(port);
    LocalEngine sender(src.path(), *port);
    stage(src, sender, files);
    EXPECT_EQ(sender.send(), TransferOutcome::Success);
    EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  }
  link.Stop();
  expectArrived(dst, files);
  // The noise did happen, and the sender went back for it.
  EXPECT_GT(link.toFarCounters().bitsFlipped.load(), 20u);
}

}  // namespace
}  // namespace kestrel
