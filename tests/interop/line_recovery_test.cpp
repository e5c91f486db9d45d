// A line after a transfer that ended badly: a cancelled receive on a slow line must not
// poison the transfers after it, a receiver that dies or stops reading must end the
// send with a message, and files that cannot be read stay out of the batch while the
// others go. With the engine in this process and with kestrelink-cli.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/termios_port.h"
#include "send_interop.h"
#include "support/child_process.h"
#include "support/link_simulator.h"
#include "support/local_engine.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::Child;
using test::LinkDirection;
using test::LinkSimulator;
using test::LocalEngine;
using test::PtyPartner;
using test::TempDir;
using namespace test;

// A line of about 20 KB/s each way: a 300 KB file takes long enough to cancel midway,
// and the partner always has bytes in flight when the cancel goes out.
constexpr LinkDirection kSlow{.bytesPerSecond = 20000, .seed = 1};

// One line whose far end is used by one partner program after another (as a device
// stays open in a window while the user starts programs on the other machine): our
// end is nearPath(), the partners run on farPath.
struct SharedLine {
  SharedLine() : far(TermiosPort::openPty(farPath)), link(*far, kSlow, kSlow) {}
  std::string farPath;
  std::unique_ptr<TermiosPort> far;
  LinkSimulator link;
};

std::vector<std::string> cliEnvironment(const TempDir& home) {
  return {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config"),
          "XDG_STATE_HOME=" + home.file("state"), "KESTRELINK_PORT=", "KESTRELINK_ROOT="};
}

// Waits until `path` holds `text` (a partner's log), up to 20 s.
bool waitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && test::readFile(path).find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(LineRecovery, ACancelledReceiveLeavesTheLineCleanForTheNextTransfers) {
  TempDir partnerDir, ourDir;
  const std::string big = escapeHeavyBytes(300 * 1024, 31), small = escapeHeavyBytes(20 * 1024, 32),
                    second = escapeHeavyBytes(10 * 1024, 33);
  test::writeFile(partnerDir.file("big.bin"), big);
  test::writeFile(partnerDir.file("second.bin"), second);
  test::writeFile(ourDir.file("small.bin"), small);
  SharedLine line;
  ASSERT_TRUE(line.far && line.link.ok());
  auto near = TermiosPort::open(line.link.nearPath());
  ASSERT_TRUE(near);
  {
    LocalEngine us(ourDir.path(), *near);
    test::RecordingDisplay& watch = us.display;

    // 1. A receive from sz, cancelled a quarter of the way in.
    {
      Child sz({"sz", "-b", "big.bin"}, partnerDir.path(), partnerDir.file("sz1.err"), {},
               line.farPath);
      watch.onProgress = [&](int64_t done) {
        if (done > 64 * 1024) us.engine.session().requestCancel(TransferRole::Receiving);
      };
      EXPECT_EQ(us.receive(ourDir.file("log1.txt")), TransferOutcome::Cancelled);
      watch.onProgress = nullptr;
      EXPECT_NE(sz.wait(kExitWaitMs), 0);
    }
    // 2. A send to a fresh rz works at its first try.
    {
      Child rz({"rz", "-b"}, partnerDir.path(), partnerDir.file("rz.err"), {}, line.farPath);
      us.queue("small.bin");
      EXPECT_EQ(us.send(), TransferOutcome::Success) << us.result.failure.detail;
      EXPECT_EQ(rz.wait(kExitWaitMs), 0) << test::readFile(partnerDir.file("rz.err"));
      EXPECT_TRUE(test::readFile(partnerDir.file("small.bin")) == small);
      EXPECT_TRUE(us.frontEnd.boxes().empty());
    }
    // 3. And so does a receive from a fresh sz.
    {
      Child sz({"sz", "-b", "second.bin"}, partnerDir.path(), partnerDir.file("sz2.err"), {},
               line.farPath);
      EXPECT_EQ(us.receive(ourDir.file("log2.txt")), TransferOutcome::Success);
      EXPECT_EQ(sz.wait(kExitWaitMs), 0) << test::readFile(partnerDir.file("sz2.err"));
      EXPECT_TRUE(test::readFile(ourDir.file("second.bin")) == second);
    }
  }
  near.reset();
}

TEST(LineRecovery, TheSameWithKestrelinkCli) {
  TempDir partnerDir, ourDir, home;
  const std::string big = escapeHeavyBytes(300 * 1024, 34), small = escapeHeavyBytes(20 * 1024, 35),
                    second = escapeHeavyBytes(10 * 1024, 36);
  test::writeFile(partnerDir.file("big.bin"), big);
  test::writeFile(partnerDir.file("second.bin"), second);
  test::writeFile(ourDir.file("small.bin"), small);
  ::mkdir(ourDir.file("in").c_str(), 0755);
  SharedLine line;
  ASSERT_TRUE(line.far && line.link.ok());
  const std::string device = line.link.nearPath();
  const auto env = cliEnvironment(home);

  {
    Child sz({"sz", "-b", "big.bin"}, partnerDir.path(), partnerDir.file("sz1.err"), {},
             line.farPath);
    Child cli({KESTREL_CLI_PATH, "receive", "--port", device, "--dir", "in"}, ourDir.path(),
              ourDir.file("cli1.err"), env);
    ASSERT_TRUE(waitForText(ourDir.file("cli1.err"), "big.bin"));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // some 40 KB into the file
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(kExitWaitMs), 130) << test::readFile(ourDir.file("cli1.err"));
    EXPECT_NE(sz.wait(kExitWaitMs), 0);
  }
  {
    Child rz({"rz", "-b"}, partnerDir.path(), partnerDir.file("rz.err"), {}, line.farPath);
    Child cli({KESTREL_CLI_PATH, "send", "--port", device, "small.bin"}, ourDir.path(),
              ourDir.file("cli2.err"), env);
    EXPECT_EQ(cli.wait(kExitWaitMs), 0) << test::readFile(ourDir.file("cli2.err"));
    EXPECT_EQ(rz.wait(kExitWaitMs), 0) << test::readFile(partnerDir.file("rz.err"));
    EXPECT_TRUE(test::readFile(partnerDir.file("small.bin")) == small);
  }
  {
    Child sz({"sz", "-b", "second.bin"}, partnerDir.path(), partnerDir.file("sz2.err"), {},
             line.farPath);
    Child cli({KESTREL_CLI_PATH, "receive", "--port", device, "--dir", "in"}, ourDir.path(),
              ourDir.file("cli3.err"), env);
    EXPECT_EQ(cli.wait(kExitWaitMs), 0) << test::readFile(ourDir.file("cli3.err"));
    EXPECT_EQ(sz.wait(kExitWaitMs), 0) << test::readFile(partnerDir.file("sz2.err"));
    EXPECT_TRUE(test::readFile(ourDir.file("in/second.bin")) == second);
  }
}

// rz killed mid-file (its end of the line closes: the send ends at once), or stopped (a
// partner that no longer reads: the line takes nothing, and the send ends once no write
// has made progress for the stall limit, shortened here from 60 s), with a message that
// says so.
TEST(SenderRecovery, AReceiverThatDiesOrStopsReadingEndsTheSend) {
  for (int signo : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(signo == SIGKILL ? "SIGKILL" : "SIGSTOP");
    TempDir src, dst;
    PtyPartner rz({"rz", "-b"}, dst.path());
    ASSERT_TRUE(rz.started()) << rz.error();
    LocalEngine sender(src.path(), rz.port());
    sender.engine.options().zmodem.sendWindowOff = 1;  // streaming: only writes are waiting
    sender.engine.line().setWriteStallLimit(std::chrono::seconds(3));
    stage(src, sender, {{"big.bin", escapeHeavyBytes(64 * 1024 * 1024, 37)}});
    std::atomic<bool> signalled{false};
    sender.display.onProgress = [&](int64_t done) {
      if (done > 1024 * 1024 && !signalled.exchange(true)) rz.signal(signo);
    };
    EXPECT_EQ(sender.send(), TransferOutcome::Failed);
    EXPECT_TRUE(signalled.load());
    const TransferFailure& failure = sender.result.failure;
    if (signo == SIGKILL) {
      // The receiver's end of the pseudo-terminal closed with it: seen at once.
      EXPECT_EQ(failure.kind, TransferFailure::Kind::PartnerClosed);
      EXPECT_NE(failure.detail.find("the receiver closed the line"), std::string::npos)
          << failure.detail;
    } else {
      EXPECT_EQ(failure.kind, TransferFailure::Kind::PartnerSilent);
      EXPECT_NE(failure.detail.find("the receiver stopped taking data"), std::string::npos)
          << failure.detail;
    }
    EXPECT_NE(failure.detail.find("'big.bin'"), std::string::npos);
    // Streaming, rz confirms nothing before a file's end: the failure names what the
    // receiver confirmed, not the megabytes sent.
    EXPECT_EQ(failure.position, 0);
    EXPECT_NE(failure.detail.find("it had confirmed 0 bytes of 'big.bin'"), std::string::npos)
        << failure.detail;
    rz.kill();
  }
}

// The first Ctrl-C ends kestrelink-cli even while its line takes nothing: the cancel's
// own writes give up within seconds (the stall limit is 60 s; the wait below is less).
TEST(SenderRecovery, FirstCtrlCEndsACliSendOnAStalledLine) {
  TempDir src, dst, home;
  test::writeFile(src.file("big.bin"), escapeHeavyBytes(48 * 1024 * 1024, 38));
  PtyPartner cli({KESTREL_CLI_PATH, "send", "--port", "-", "--no-window", "big.bin"}, src.path(),
                 cliEnvironment(home));
  ASSERT_TRUE(cli.started()) << cli.error();
  // A receiver in this process that stops reading the line after 1 MB.
  FileSystem fs(dst.path());
  Engine receiver(fs);
  test::RecordingFrontEnd frontEnd;
  test::RecordingDisplay watch;
  std::atomic<bool> stopped{false};
  watch.onProgress = [&](int64_t done) {
    if (done > 1024 * 1024 && !stopped.exchange(true)) receiver.line().Stop();
  };
  receiver.line().attachPort(&cli.port());
  receiver.session().setFrontEnd(&frontEnd);
  ReceiveRequest request;
  request.logPath = dst.file("rzlog.txt");
  receiver.line().Start();
  std::thread worker([&] { receiver.receive(request, watch); });
  for (int i = 0; i < 1500 && !stopped.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(stopped.load());
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the line fills up
  cli.signal(SIGINT);
  EXPECT_EQ(cli.wait(20000), 130) << cli.log();
  receiver.session().requestCancel(TransferRole::Receiving);
  worker.join();
}

// One file that cannot be read does not end the batch: it is named before the port is
// opened, the others reach rz, the exit status is 1 and the summary names it.
TEST(SenderRecovery, CliBatchWithAMissingMiddleFileSendsTheOthersAndExits1) {
  TempDir dir, dst, home;
  const std::string a = escapeHeavyBytes(100 * 1024, 39), b = "last file";
  test::writeFile(dir.file("a.bin"), a);
  test::writeFile(dir.file("b.bin"), b);
  ::mkdir(dir.file("folder").c_str(), 0755);
  Child cli({KESTREL_CLI_PATH, "send", "--port", "pty", "a.bin", "missing.bin", "folder", "b.bin"},
            dir.path(), dir.file("cli.err"), cliEnvironment(home));
  ASSERT_TRUE(waitForText(dir.file("cli.err"), "partner device: "));
  std::smatch m;
  std::string errors = test::readFile(dir.file("cli.err"));
  ASSERT_TRUE(std::regex_search(errors, m, std::regex("partner device: (/dev/pts/[0-9]+)")));
  Child rz({"rz", "-b"}, dst.path(), dst.file("rz.err"), {}, m[1]);
  EXPECT_EQ(cli.wait(kExitWaitMs), 1);
  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << test::readFile(dst.file("rz.err"));
  EXPECT_TRUE(test::readFile(dst.file("a.bin")) == a);
  EXPECT_EQ(test::readFile(dst.file("b.bin")), b);
  struct stat st {};
  EXPECT_NE(::stat(dst.file("missing.bin").c_str(), &st), 0);

  errors = test::readFile(dir.file("cli.err"));
  size_t named =
      errors.find("'missing.bin' cannot be read (No such file or directory): not sent\n");
  EXPECT_NE(named, std::string::npos) << errors;
  EXPECT_LT(named, errors.find("partner device: ")) << "named before the port is opened";
  EXPECT_NE(errors.find("'folder' is a folder: not sent\n"), std::string::npos) << errors;
  // The last line is the summary (with a rate when the run took a tenth of a second).
  std::string last = errors.substr(errors.rfind('\n', errors.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(
      last,
      std::regex("kestrelink-cli: 2 files, 100\\.0 KiB in [0-9.]+ s( \\([0-9.]+ [KM]?i?B/s\\))?; "
                 "2 not sent: missing\\.bin \\(cannot be read\\), folder \\(is a folder\\)\n")))
      << last;
}

// Every named file unreadable: nothing goes, but a receiver already waiting on the line
// (rz started by the user in a terminal program) hears the cancel at once instead of
// waiting out its own timeout; the exit status is 1 and each file is named with why.
TEST(SenderRecovery, CliWithNothingToSendEndsTheWaitingReceiversWait) {
  TempDir dir, dst, home;
  ::mkdir(dir.file("folder").c_str(), 0755);
  PtyPartner rz({"rz", "-b"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LinkSimulator link(rz.port(), {}, {});
  ASSERT_TRUE(link.ok());
  for (int i = 0; i < 250 && rz.log().find("waiting to receive") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(rz.log().find("waiting to receive"), std::string::npos) << rz.log();

  Child cli({KESTREL_CLI_PATH, "send", "--port", link.nearPath(), "missing.bin", "folder"},
            dir.path(), dir.file("cli.err"), cliEnvironment(home));
  EXPECT_EQ(cli.wait(kExitWaitMs), 1);
  // rz's own wait for a sender lasts far longer than this.
  EXPECT_NE(rz.wait(8000), PtyPartner::kStillRunning) << rz.log();
  EXPECT_NE(rz.log().find("ZCAN"), std::string::npos) << rz.log();
  const std::string errors = test::readFile(dir.file("cli.err"));
  EXPECT_NE(errors.find("'missing.bin' cannot be read (No such file or directory): not sent\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("'folder' is a folder: not sent\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("2 not sent: missing.bin (cannot be read), folder (is a folder)\n"),
            std::string::npos)
      << errors;
}

}  // namespace
}  // namespace kestrel
