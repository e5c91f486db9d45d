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
#include "support/pty_partner.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::PtyPartner;
using test::TempDir;
using namespace test::send_interop;

// The environment that keeps a kestrelink-cli child away from the user's settings.
std::vector<std::string> privateEnvironment(const TempDir& home) {
  return {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config"), "XDG_STATE_HOME=" + home.file("state"),
          "XDG_DOCUMENTS_DIR=" + home.path()};
}

TEST(SendLoopback, KanjiNamesAndContentsArriveAsTheShiftJisOriginals) {
  TempDir src, dst, home;
  const std::vector<SentFile> files = {
      {"\x82\xA0\x82\xA2.txt", "\x93\xFA\x96\x7B\x8C\xEA\r\n\x82\xA0\x82\xA2\x82\xA4\r\n"},  // 日本語 / あいう
      {"plain.txt", "ascii only\r\n"},
  };
  PtyPartner receiver({KESTREL_CLI_PATH, "receive", "--port", "-", "--names-euc", "--convert-contents", "--type",
                       "text", "--dir", dst.path()},
                      home.path(), privateEnvironment(home));
  ASSERT_TRUE(receiver.started()) << receiver.error();
  LocalSender sender(src.path(), receiver.port());
  sender.frontEnd.fileType = FileType::Text;
  sender.engine.options.fileNamesEuc = 1;
  sender.engine.options.convertContents = 1;
  stage(src, sender, files);
  EXPECT_EQ(sender.run(), TransferOutcome::Success);
  EXPECT_EQ(receiver.wait(kExitWaitMs), 0) << receiver.log();
  expectArrived(dst, files);
  // Nothing else arrived (no EUC-JP name beside the Shift-JIS one).
  size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator(dst.path())) {
    (void)e;
    ++count;
  }
  EXPECT_EQ(count, files.size());
}

// Kestrelink's receiver in this process, on a thread. onProgress, when given, is in place
// before the thread starts (the receiver calls it from that thread).
class LocalReceiver {
 public:
  LocalReceiver(const std::string& root, SerialPort& port, std::function<void(int32_t)> onProgress = {})
      : fs_(root), engine(fs_) {
    watch.onProgress = std::move(onProgress);
    engine.line.attachPort(&port);
    engine.session.frontEnd = &frontEnd;
    engine.session.currentReceiveDialog = &watch;
    engine.session.role = TransferRole::Receiving;
    engine.session.CurrentFolder = "\\";
    engine.line.Start();
    thread_ = std::thread([this] { engine.receiver.RunReceiver(); });
  }
  ~LocalReceiver() {
    join();
    engine.line.Stop();
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  FileSystem fs_;

 public:
  Engine engine;
  QuietFrontEnd frontEnd;
  ProgressWatch watch;

 private:
  std::thread thread_;
};

TEST(SendLoopback, CliSendsToKestrelinksReceiverAndExitsZero) {
  TempDir src, dst, home;
  const std::vector<SentFile> files = {{"a.bin", randomBytes(700 * 1024, 21)}, {"b.bin", randomBytes(3, 22)}};
  for (const auto& f : files) test::writeFile(src.file(f.name), f.contents);
  PtyPartner cli({KESTREL_CLI_PATH, "send", "--port", "-", "--window", "4096", "a.bin", "b.bin"}, src.path(),
                 privateEnvironment(home));
  ASSERT_TRUE(cli.started()) << cli.error();
  LocalReceiver receiver(dst.path(), cli.port());
  EXPECT_EQ(cli.wait(kExitWaitMs), 0) << cli.log();
  receiver.join();
  EXPECT_EQ(receiver.engine.receiver.outcome(), TransferOutcome::Success);
  expectArrived(dst, files);
}

TEST(SendLoopback, CtrlCCancelsTheCliSendWithStatus130) {
  TempDir src, dst, home;
  test::writeFile(src.file("big.bin"), randomBytes(48 * 1024 * 1024, 23));
  PtyPartner cli({KESTREL_CLI_PATH, "send", "--port", "-", "big.bin"}, src.path(), privateEnvironment(home));
  ASSERT_TRUE(cli.started()) << cli.error();
  std::atomic<bool> signalled{false};
  LocalReceiver receiver(dst.path(), cli.port(), [&](int32_t done) {
    if (done > 1024 * 1024 && !signalled.exchange(true)) cli.signal(SIGINT);
  });
  EXPECT_EQ(cli.wait(kExitWaitMs), 130) << cli.log();
  receiver.join();
  EXPECT_TRUE(signalled.load());
  EXPECT_NE(receiver.engine.receiver.outcome(), TransferOutcome::Success);
}

}  // namespace
}  // namespace kestrel
