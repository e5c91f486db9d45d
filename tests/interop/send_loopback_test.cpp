// Kestrelink to Kestrelink over a pseudo-terminal: the sender in this process against
// kestrelink-cli receive, and kestrelink-cli send against the receiver in this process.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "send_interop.h"
#include "support/local_engine.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::escapeHeavyBytes;
using test::expectArrived;
using test::kExitWaitMs;
using test::LocalEngine;
using test::PtyPartner;
using test::SentFile;
using test::stage;
using test::TempDir;

TEST(SendLoopback, KanjiNamesAndContentsArriveAsTheUtf8Originals) {
  TempDir src, dst, home;
  const std::vector<SentFile> files = {
      {"あい.txt", "日本語\r\nあいう\r\n"},
      {"plain.txt", "ascii only\r\n"},
  };
  PtyPartner receiver({KESTREL_CLI_PATH, "receive", "--port", "-", "--names-euc",
                       "--convert-contents", "--type", "text", "--dir", dst.path()},
                      home.path(), privateEnvironment(home));
  ASSERT_TRUE(receiver.started()) << receiver.error();
  LocalEngine sender(src.path(), receiver.port());
  // The receiving kestrelink-cli runs on its own pseudo-terminal with EUC-JP names, content
  // conversion and text type, started in an empty home with the private environment so that no
  // user settings change what it does.
  sender.fileType = FileType::Text;
  // The in-process sender is set to agree with the receiver's flags: text type, EUC-JP as the
  // partner's name code and converted contents, so the name crosses the line as EUC-JP bytes and
  // is stored back as UTF-8.
  sender.engine.options().partnerNames = NameCode::EucJp;
  sender.engine.options().convertContents = 1;
  stage(src, sender, files);
  EXPECT_EQ(sender.send(), TransferOutcome::Success);
  EXPECT_EQ(receiver.wait(kExitWaitMs), 0) << receiver.log();
  // Received as text, they are stored with this machine's LF line ends.
  expectArrived(dst, {{"あい.txt", "日本語\nあいう\n"}, {"plain.txt", "ascii only\n"}});
  // Nothing else arrived (no EUC-JP name beside the UTF-8 one).
  size_t count = 0;
  // Counting every entry, not just the expected names, is what would catch a second copy stored
  // under the raw EUC-JP name: two files sent must leave exactly two entries.
  for (const auto& e : std::filesystem::directory_iterator(dst.path())) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, files.size());
}

TEST(SendLoopback, CliSendsToKestrelinksReceiverAndExitsZero) {
  TempDir src, dst, home;
  // Here the roles swap: the CLI sends with a 4096-byte window and this process receives. The
  // 3-byte file is shorter than the 17 bytes escapeHeavyBytes needs for its escape prefix, so it
  // holds plain random bytes.
  const std::vector<SentFile> files = {{"a.bin", escapeHeavyBytes(700 * 1024, 21)},
                                       {"b.bin", escapeHeavyBytes(3, 22)}};
  for (const auto& f : files) test::writeFile(src.file(f.name), f.contents);
  PtyPartner cli({KESTREL_CLI_PATH, "send", "--port", "-", "--window", "4096", "a.bin", "b.bin"},
                 src.path(), privateEnvironment(home));
  ASSERT_TRUE(cli.started()) << cli.error();
  LocalEngine receiver(dst.path(), cli.port());
  receiver.startReceive();
  // The child's exit status is taken before join, which then gives the in-process receiver's own
  // outcome.
  EXPECT_EQ(cli.wait(kExitWaitMs), 0) << cli.log();
  EXPECT_EQ(receiver.join(), TransferOutcome::Success);
  expectArrived(dst, files);
}

TEST(SendLoopback, CtrlCCancelsTheCliSendWithStatus130) {
  TempDir src, dst, home;
  // 48 MiB keeps the send running long after the interrupt point, so SIGINT always lands
  // mid-transfer.
  test::writeFile(src.file("big.bin"), escapeHeavyBytes(48 * 1024 * 1024, 23));
  PtyPartner cli({KESTREL_CLI_PATH, "send", "--port", "-", "big.bin"}, src.path(),
                 privateEnvironment(home));
  ASSERT_TRUE(cli.started()) << cli.error();
  std::atomic<bool> signalled{false};
  LocalEngine receiver(dst.path(), cli.port());
  receiver.display.onProgress = [&](int64_t done) {
    // exchange(true) lets only the first progress report past 1 MiB send SIGINT, however often the
    // callback fires afterwards.
    if (done > 1024 * 1024 && !signalled.exchange(true)) cli.signal(SIGINT);
  };
  receiver.startReceive();
  // 130 is the shell convention for a death by SIGINT (128 + 2), which the CLI is expected to
  // report as its clean cancel.
  EXPECT_EQ(cli.wait(kExitWaitMs), 130) << cli.log();
  EXPECT_NE(receiver.join(), TransferOutcome::Success);
  EXPECT_TRUE(signalled.load());
}

// Names are bytes: a "\", control characters, bytes that are not UTF-8 and a leading "-"
// go through kestrelink-cli send and arrive in Kestrelink's receiver under the same
// bytes, and the other way round through kestrelink-cli receive.
const std::vector<SentFile> kAnyNames = {
    {"a\\b.txt", "backslash"},    {"tab\there", "tab"}, {"esc\x1b[2J", "escape"},
    {"bad\xff\xfe", "not UTF-8"}, {"-rf", "dash"},
};

TEST(SendLoopback, AnyNameGoesThroughTheCliSend) {
  TempDir src, dst, home;
  // "--" ends the options, so the file named "-rf" is taken as a name and not as a flag.
  std::vector<std::string> args = {KESTREL_CLI_PATH, "send", "--port", "-", "--"};
  for (const auto& f : kAnyNames) {
    test::writeFile(src.file(f.name), f.contents);
    args.push_back(f.name);
  }
  PtyPartner cli(args, src.path(), privateEnvironment(home));
  ASSERT_TRUE(cli.started()) << cli.error();
  LocalEngine receiver(dst.path(), cli.port());
  receiver.startReceive();
  EXPECT_EQ(cli.wait(kExitWaitMs), 0) << cli.log();
  EXPECT_EQ(receiver.join(), TransferOutcome::Success);
  expectArrived(dst, kAnyNames);
}

TEST(SendLoopback, AnyNameGoesThroughTheCliReceive) {
  TempDir src, dst, home;
  PtyPartner cli({KESTREL_CLI_PATH, "receive", "--port", "-", "--dir", dst.path()}, home.path(),
                 privateEnvironment(home));
  ASSERT_TRUE(cli.started()) << cli.error();
  // The reverse direction: this process sends the same names and kestrelink-cli receive writes
  // them into dst.
  LocalEngine sender(src.path(), cli.port());
  stage(src, sender, kAnyNames);
  EXPECT_EQ(sender.send(), TransferOutcome::Success);
  EXPECT_EQ(cli.wait(kExitWaitMs), 0) << cli.log();
  expectArrived(dst, kAnyNames);
}

}  // namespace
}  // namespace kestrel
