// Kestrelink's sender against lrzsz's receivers over pseudo-terminals: every file is
// compared by content with what rz or rb wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/termios_port.h"
#include "support/link_simulator.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::LinkSimulator;
using test::PtyPartner;
using test::TempDir;

constexpr int kExitWaitMs = 30000;

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  // The bytes the escaping cares about, near the start.
  if (n > 16) s.replace(0, 12, std::string("\x18\x11\x13\x91\x93\r@\r\x8d\x7f\xff*", 12));
  return s;
}

struct QuietFrontEnd : FrontEnd {
  int fileType = 0;
  std::vector<std::string> boxes;
  int SelectedFileType() override { return fileType; }
  void MessageBox(const std::string& text, const std::string&, MessageIcon) override { boxes.push_back(text); }
};

// Calls back with the bytes sent of the current file.
struct ProgressWatch : ProgressDisplay {
  std::function<void(int32_t)> onProgress;
  void SetFileName(const std::string&) override {}
  void SetTypeText(const std::string&) override {}
  void SetSizeText(uint32_t) override {}
  void SetProgress(int32_t done) override {
    if (onProgress) onProgress(done);
  }
  void ShowMessage(const std::string&) override {}
  void ShowOk() override {}
  void ShowBlank() override {}
  void ResetStatusFlags() override {}
};

// Kestrelink's sending side in this process, on the given line; files below `root`.
class LocalSender {
 public:
  LocalSender(const std::string& root, SerialPort& port) : fs_(root), engine(fs_) {
    engine.line.attachPort(&port);
    engine.session.frontEnd = &frontEnd;
    engine.session.currentSendDialog = &watch;
    engine.session.PersonalFolder = "\\";
    engine.line.Start();
  }
  ~LocalSender() { engine.line.Stop(); }

  void add(const std::string& name) {
    FileEntry entry;
    entry.name = name;
    entry.path = "\\" + name;
    engine.session.SendList.push_back(entry);
  }
  TransferOutcome run() {
    engine.session.sendCancel = false;
    engine.sender.RunSendSession();
    return engine.sender.outcome();
  }

 private:
  FileSystem fs_;

 public:
  Engine engine;
  QuietFrontEnd frontEnd;
  ProgressWatch watch;
};

struct SentFile {
  std::string name;
  std::string contents;
};

// Writes the files into src and queues them on the sender.
void stage(const TempDir& src, LocalSender& sender, const std::vector<SentFile>& files) {
  for (const auto& f : files) {
    test::writeFile(src.file(f.name), f.contents);
    sender.add(f.name);
  }
}

void expectArrived(const TempDir& dst, const std::vector<SentFile>& files) {
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::string got = test::readFile(dst.file(f.name));
    EXPECT_EQ(got.size(), f.contents.size());
    EXPECT_TRUE(got == f.contents);
  }
}

TEST(SendInterop, BatchToRzArrivesByteForByte) {
  TempDir src, dst;
  const std::vector<SentFile> files = {
      {"big.bin", randomBytes(3 * 1024 * 1024 + 5, 1)},
      {"empty.bin", ""},
      {"one.bin", "\x18"},
      {"odd1023.bin", randomBytes(1023, 2)},
      {"odd1025.bin", randomBytes(1025, 3)},
      {"odd4097.bin", randomBytes(4097, 4)},
  };
  PtyPartner rz({"rz", "-b"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LocalSender sender(src.path(), rz.port());
  stage(src, sender, files);
  EXPECT_EQ(sender.run(), TransferOutcome::Success);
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
    const std::vector<SentFile> files = {{"w.bin", randomBytes(1024 * 1024 + 333, 5)}};
    PtyPartner rz({"rz", "-b"}, dst.path());
    ASSERT_TRUE(rz.started()) << rz.error();
    LocalSender sender(src.path(), rz.port());
    sender.engine.options.zmodem.sendWindowOff = c.windowOff;
    sender.engine.options.zmodem.sendWindowLength = c.windowLength;
    stage(src, sender, files);
    EXPECT_EQ(sender.run(), TransferOutcome::Success);
    EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
    expectArrived(dst, files);
    EXPECT_EQ(sender.engine.sender.windowSize, c.windowOff ? 0u : 4096u);
  }
}

TEST(SendInterop, TextTypeToRzArrivesWithLfLineEnds) {
  TempDir src, dst;
  PtyPartner rz({"rz"}, dst.path());  // rz follows the sender's ZCNL request
  ASSERT_TRUE(rz.started()) << rz.error();
  LocalSender sender(src.path(), rz.port());
  sender.frontEnd.fileType = 1;
  stage(src, sender, {{"crlf.txt", "one\r\ntwo\r\nthree\r\n"}, {"cr.txt", "one\rtwo\rthree\r"}, {"lf.txt", "one\ntwo\n"}});
  EXPECT_EQ(sender.run(), TransferOutcome::Success);
  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  expectArrived(dst, {{"crlf.txt", "one\ntwo\nthree\n"}, {"cr.txt", "one\ntwo\nthree\n"}, {"lf.txt", "one\ntwo\n"}});
}

TEST(SendInterop, RzAskingForEscapedControlsGetsThem) {
  TempDir src, dst;
  std::string all;
  for (int i = 0; i < 64 * 1024; ++i) all += static_cast<char>(i * 7);
  const std::vector<SentFile> files = {{"ctl.bin", all}};
  PtyPartner rz({"rz", "-b", "-e"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LocalSender sender(src.path(), rz.port());
  stage(src, sender, files);
  EXPECT_EQ(sender.run(), TransferOutcome::Success);
  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  expectArrived(dst, files);
  EXPECT_TRUE(sender.engine.zmodem.escapeAllControl);  // taken from rz's ZRINIT
}

TEST(SendInterop, YmodemBatchToRb) {
  TempDir src, dst;
  const std::vector<SentFile> files = {
      {"first.bin", randomBytes(100 * 1024 + 7, 6)},
      {"odd.bin", randomBytes(1025, 7)},
      {"small.txt", "hello\n"},
  };
  PtyPartner rb({"rb", "-b"}, dst.path());
  ASSERT_TRUE(rb.started()) << rb.error();
  LocalSender sender(src.path(), rb.port());
  stage(src, sender, files);
  EXPECT_EQ(sender.run(), TransferOutcome::Success);
  EXPECT_FALSE(sender.engine.zmodem.zmodemSeen);
  EXPECT_EQ(rb.wait(kExitWaitMs), 0) << rb.log();
  expectArrived(dst, files);
}

TEST(SendInterop, CancelInTheMiddleMakesRzGiveUp) {
  TempDir src, dst;
  PtyPartner rz({"rz", "-b"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LocalSender sender(src.path(), rz.port());
  stage(src, sender, {{"big.bin", randomBytes(8 * 1024 * 1024, 8)}});
  sender.watch.onProgress = [&](int32_t done) {
    if (done > 256 * 1024) sender.engine.session.sendCancel = true;
  };
  EXPECT_EQ(sender.run(), TransferOutcome::Cancelled);
  int status = rz.wait(kExitWaitMs);
  EXPECT_NE(status, PtyPartner::kStillRunning);
  EXPECT_NE(status, 0) << rz.log();
  EXPECT_TRUE(sender.frontEnd.boxes.empty());
}

TEST(SendInterop, NoisyLinkStillCarriesAMegabyteIntact) {
  TempDir src, dst;
  const std::vector<SentFile> files = {{"noisy.bin", randomBytes(1024 * 1024, 9)}};
  PtyPartner rz({"rz", "-b"}, dst.path());
  ASSERT_TRUE(rz.started()) << rz.error();
  LinkSimulator link(rz.port(), {.bitErrorRate = 1e-5, .seed = 11}, {.bitErrorRate = 1e-5, .seed = 12});
  ASSERT_TRUE(link.ok());
  {
    auto port = TermiosPort::open(link.nearPath());
    ASSERT_TRUE(port);
    LocalSender sender(src.path(), *port);
    stage(src, sender, files);
    EXPECT_EQ(sender.run(), TransferOutcome::Success);
    EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  }
  link.Stop();
  expectArrived(dst, files);
  // The noise did happen, and the sender went back for it.
  EXPECT_GT(link.toFarCounters().bitsFlipped.load(), 20u);
}

}  // namespace
}  // namespace kestrel
