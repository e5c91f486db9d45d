// Whole transfers run from the window's commands, with lrzsz on the far end of a
// pseudo-terminal, and Cancel pressed in the progress dialog.
#include <QAction>
#include <QPushButton>
#include <QToolButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>

#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "ui/ids.h"
#include "ui/file_list.h"
#include "ui/folder_tree.h"
#include "ui/command_row.h"
#include "ui/transfer_dialogs.h"
#include "window_fixture.h"

namespace kestrel::ui {
namespace {

using test::PtyPartner;
using test::readFile;
using test::TempDir;
using test::writeFile;
using testing::pump;
using testing::WindowFixture;

constexpr int kExitWaitMs = 30000;

using test::randomBytes;

// Keeps the receive log and the option store of the engine out of the user's folders.
class TransferWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saveEnv("XDG_STATE_HOME");
    saveEnv("XDG_CONFIG_HOME");
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", state.path().c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : savedEnv_) {
      if (value.first) setenv(name.c_str(), value.second.c_str(), 1); else unsetenv(name.c_str());
    }
  }
  void saveEnv(const char* name) {
    const char* v = std::getenv(name);
    savedEnv_[name] = {v != nullptr, v ? v : ""};
  }

  // Lets the window idle with the line watch running until `bytes` have arrived, as
  // when the user starts the partner first and then chooses the command.
  void idleUntilArrived(WindowFixture& f, int bytes) {
    f.window->startLineWatch();
    for (int i = 0; i < 200 && f.engine->line.Available() < bytes; ++i) {
      pump();
      QThread::msleep(20);
    }
    // A few ticks of the line watch over what arrived.
    for (int i = 0; i < 3; ++i) f.window->lineWatch().Tick();
  }

  TempDir state;
  TempDir partnerDir;
  std::map<std::string, std::pair<bool, std::string>> savedEnv_;
};

TEST_F(TransferWindowTest, ReceiveFromSzEndsWithTheFileListed) {
  const std::string data = randomBytes(200000, 7);
  writeFile(partnerDir.file("received.bin"), data);
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner sz({"sz", "received.bin"}, partnerDir.path());
  ASSERT_TRUE(sz.started()) << sz.error();

  WindowFixture f(false, &sz.port());
  f.root.makeFolder("inbox");
  f.engine->line.Start();
  f.start();
  QTreeWidgetItem* inbox = FolderTree::childNamed(f.window->tree()->rootItem(), "inbox");
  ASSERT_NE(inbox, nullptr);
  f.window->tree()->setCurrentItem(inbox);
  ASSERT_EQ(f.engine->session.CurrentFolder, "\\inbox");
  // sz's "rz\r" and its first header reach the idle line watch, which leaves them.
  idleUntilArrived(f, 24);

  int shownSize = -1;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Recieve File");
    // Look at the dialog just before it closes.
    QObject::connect(d, &QDialog::finished, [&, d] {
      EXPECT_EQ(f.engine->session.currentReceiveDialog.load(), d);
      shownSize = d->sizeText() == "195 KB" ? 1 : 0;
    });
  });
  f.window->commands().receiveFiles->trigger();

  EXPECT_EQ(sz.wait(kExitWaitMs), 0) << sz.log();
  EXPECT_EQ(f.engine->receiver.outcome(), TransferOutcome::Success);
  EXPECT_TRUE(f.messages.empty()) << f.messages[0].text;
  EXPECT_EQ(readFile(f.root.path() + "/inbox/received.bin"), data);
  // The folder was listed again after the receive.
  pump();
  EXPECT_EQ(f.listNames(), (std::vector<std::string>{"received.bin"}));
  EXPECT_EQ(f.listColumn(1), (std::vector<std::string>{"195KB"}));
  EXPECT_EQ(shownSize, 1);
  EXPECT_EQ(f.engine->session.currentReceiveDialog.load(), nullptr);
  EXPECT_FALSE(f.engine->session.lineBusy);
  EXPECT_TRUE(f.window->lineWatchRunning());
}

TEST_F(TransferWindowTest, SendSelectedFilesToRz) {
  KESTREL_SKIP_WITHOUT_LRZSZ();
  PtyPartner rz({"rz", "-b"}, partnerDir.path());
  ASSERT_TRUE(rz.started()) << rz.error();

  WindowFixture f(true, &rz.port());
  const std::string first = randomBytes(70000, 1), second = randomBytes(3000, 2);
  f.root.writeFile("one.bin", first);
  f.root.writeFile("two.bin", second);
  f.root.writeFile("left.txt", "not sent");
  f.engine->line.Start();
  f.start();
  idleUntilArrived(f, 1);  // rz announces itself with ZRINIT

  FileList* list = f.window->list();
  ASSERT_EQ(f.listNames(), (std::vector<std::string>{"left.txt", "one.bin", "two.bin"}));
  list->topLevelItem(1)->setSelected(true);
  list->topLevelItem(2)->setSelected(true);
  bool sawSendDialog = false;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened,
                   [&](TransferDialog* d) { sawSendDialog = d->windowTitle() == "Send File"; });
  // The command row's Send button posts the command.
  f.window->commandRow()->sendButton()->click();
  for (int i = 0; i < 1000 && !sawSendDialog; ++i) pump(1);
  // The posted command has run its dialog to the end by now.
  EXPECT_TRUE(sawSendDialog);

  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  EXPECT_EQ(f.engine->sender.outcome(), TransferOutcome::Success);
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(readFile(partnerDir.file("one.bin")), first);
  EXPECT_EQ(readFile(partnerDir.file("two.bin")), second);
  struct stat st{};
  EXPECT_NE(::stat(partnerDir.file("left.txt").c_str(), &st), 0);
}

// Cancel by the button, and by Escape or the close button (both reach reject()).
class CancelTest : public TransferWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelTest, EndsAReceiveThroughItsAbortPath) {
  const bool byButton = GetParam();
  // No sender on the line: the receiver keeps announcing itself until Cancel.
  WindowFixture f(false);
  f.engine->line.Start();
  f.start();
  TransferDialog* open = nullptr;
  bool visibleWhenCancelled = false;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
    open = d;
    QTimer::singleShot(300, d, [&, d, byButton] {
      visibleWhenCancelled = d->isVisible() && d->transferRunning();
      if (byButton) d->cancelButton()->click(); else d->reject();
      // The dialog stays until the engine has finished its abort path.
      EXPECT_TRUE(d->isVisible());
    });
  });
  f.window->commands().receiveFiles->trigger();  // returns once the worker has closed the dialog

  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(visibleWhenCancelled);
  EXPECT_EQ(f.engine->receiver.outcome(), TransferOutcome::Cancelled);
  EXPECT_TRUE(f.engine->session.receiveCancel);
  EXPECT_FALSE(f.engine->session.sendCancel);
  EXPECT_FALSE(f.engine->session.lineBusy);
  EXPECT_TRUE(f.messages.empty());
  // The partner was told: ten CAN and ten backspaces.
  std::string line;
  uint8_t buf[4096];
  int n;
  while ((n = f.partner->read(buf, sizeof buf, 0)) > 0) line.append(reinterpret_cast<char*>(buf), n);
  EXPECT_NE(line.find(std::string(10, '\x18') + std::string(10, '\x08')), std::string::npos);
  EXPECT_TRUE(f.window->lineWatchRunning());
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Button" : "Escape"; });

}  // namespace
}  // namespace kestrel::ui
