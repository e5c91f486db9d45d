// Whole transfers run from the window's commands, with lrzsz on the far end of a
// pseudo-terminal, and Cancel pressed in the progress dialog.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "platform/termios_port.h"
#include "support/link_simulator.h"
#include "support/pty_partner.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "ui/auto_receive_question.h"
#include "ui/command_row.h"
#include "ui/display_texts.h"
#include "ui/existing_file_dialog.h"
#include "ui/file_list.h"
#include "ui/folder_tree.h"
#include "ui/ids.h"
#include "ui/transfer_dialogs.h"
#include "ui/transfer_log.h"
#include "ui/xmodem_save_dialog.h"
#include "window_fixture.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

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
      if (value.first) setenv(name.c_str(), value.second.c_str(), 1);
      else unsetenv(name.c_str());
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
    for (int i = 0; i < 200 && f.engine->line().Available() < bytes; ++i) {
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
  f.engine->line().Start();
  f.start();
  QTreeWidgetItem* inbox = FolderTree::childNamed(f.window->tree()->rootItem(), "inbox");
  ASSERT_NE(inbox, nullptr);
  f.window->tree()->setCurrentItem(inbox);
  ASSERT_EQ(f.window->browseState().currentFolder, f.fs.root() / "inbox");
  // sz's "rz\r" and its first header reach the idle line watch, which leaves them.
  idleUntilArrived(f, 24);

  int shownSize = -1;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Receive files");
    // Look at the dialog just before it closes.
    QObject::connect(d, &QDialog::finished,
                     [&, d] { shownSize = d->sizeText() == "195.3 KiB" ? 1 : 0; });
  });
  f.window->commands().receiveFiles->trigger();

  EXPECT_EQ(sz.wait(kExitWaitMs), 0) << sz.log();
  EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Success);
  EXPECT_TRUE(f.messages.empty()) << f.messages[0].text;
  EXPECT_EQ(readFile(f.root.path() + "/inbox/received.bin"), data);
  // The folder was listed again after the receive.
  pump();
  EXPECT_EQ(f.listNames(), (std::vector<std::string>{"received.bin"}));
  EXPECT_EQ(f.listColumn(1), (std::vector<std::string>{"195.3 KiB"}));
  EXPECT_EQ(shownSize, 1);
  EXPECT_EQ(f.engine->session().observer(), nullptr);  // nothing reports to the closed dialog
  EXPECT_FALSE(f.engine->session().lineBusy());
  EXPECT_TRUE(f.window->lineWatchRunning());
}

// Names on disk are UTF-8: a name sent in Shift-JIS (taken as such by the default UTF-8
// setting, being no UTF-8) and one sent in UTF-8 both show as their text, in the list
// and in the progress dialog.
TEST_F(TransferWindowTest, JapaneseNamesShowAsTheirTextWhateverTheirCodeOnTheLine) {
  writeFile(partnerDir.file("\x93\xFA\x96\x7B\x8C\xEA.txt"), "sjis");  // 日本語.txt in Shift-JIS
  writeFile(partnerDir.file("かな.txt"), "utf8");
  PtyPartner sz({"sz", "\x93\xFA\x96\x7B\x8C\xEA.txt", "かな.txt"}, partnerDir.path());
  ASSERT_TRUE(sz.started()) << sz.error();

  WindowFixture f(false, &sz.port());
  f.engine->line().Start();
  f.start();
  idleUntilArrived(f, 24);
  std::vector<std::string> shownNames;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
    QObject::connect(d, &QDialog::finished,
                     [&, d] { shownNames.push_back(d->fileNameText().toStdString()); });
  });
  f.window->commands().receiveFiles->trigger();

  EXPECT_EQ(sz.wait(kExitWaitMs), 0) << sz.log();
  EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Success);
  EXPECT_EQ(readFile(f.root.path() + "/日本語.txt"), "sjis");
  EXPECT_EQ(readFile(f.root.path() + "/かな.txt"), "utf8");
  pump();
  std::vector<std::string> listed = f.listNames();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"かな.txt", "日本語.txt"}));
  EXPECT_EQ(shownNames, std::vector<std::string>{"かな.txt"});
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
  f.engine->line().Start();
  f.start();
  idleUntilArrived(f, 1);  // rz announces itself with ZRINIT

  FileList* list = f.window->list();
  ASSERT_EQ(f.listNames(), (std::vector<std::string>{"left.txt", "one.bin", "two.bin"}));
  list->topLevelItem(1)->setSelected(true);
  list->topLevelItem(2)->setSelected(true);
  bool sawSendDialog = false;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened,
                   [&](TransferDialog* d) { sawSendDialog = d->windowTitle() == "Send files"; });
  // The command row's Send button posts the command.
  f.window->commandRow()->sendButton()->click();
  for (int i = 0; i < 1000 && !sawSendDialog; ++i) pump(1);
  // The posted command has run its dialog to the end by now.
  EXPECT_TRUE(sawSendDialog);

  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Success);
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(readFile(partnerDir.file("one.bin")), first);
  EXPECT_EQ(readFile(partnerDir.file("two.bin")), second);
  struct stat st {};
  EXPECT_NE(::stat(partnerDir.file("left.txt").c_str(), &st), 0);
}

// Cancel by the button, and by Escape or the close button (both reach reject()).
class CancelTest : public TransferWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelTest, EndsAReceiveThroughItsAbortPath) {
  const bool byButton = GetParam();
  // No sender on the line: the receiver keeps announcing itself until Cancel.
  WindowFixture f(false);
  f.engine->line().Start();
  f.start();
  TransferDialog* open = nullptr;
  bool visibleWhenCancelled = false;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
    open = d;
    QTimer::singleShot(300, d, [&, d, byButton] {
      visibleWhenCancelled = d->isVisible() && d->transferRunning();
      if (byButton) d->cancelButton()->click();
      else d->reject();
      // The dialog stays until the engine has finished its abort path.
      EXPECT_TRUE(d->isVisible());
    });
  });
  f.window->commands().receiveFiles->trigger();  // returns once the worker has closed the dialog

  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(visibleWhenCancelled);
  EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Cancelled);
  EXPECT_TRUE(f.engine->session().cancelRequested(TransferRole::Receiving));
  EXPECT_FALSE(f.engine->session().cancelRequested(TransferRole::Sending));
  EXPECT_FALSE(f.engine->session().lineBusy());
  EXPECT_TRUE(f.messages.empty());
  // The partner was told: ten CAN and ten backspaces.
  std::string line;
  uint8_t buf[4096];
  int n;
  while ((n = f.partner->read(buf, sizeof buf, 0)) > 0)
    line.append(reinterpret_cast<char*>(buf), n);
  EXPECT_NE(line.find(std::string(10, '\x18') + std::string(10, '\x08')), std::string::npos);
  EXPECT_TRUE(f.window->lineWatchRunning());
}

// While a receive waits for its sender the window is not blocked: another folder can be
// opened and listed, but nothing that would start a transfer or change the line runs.
TEST_F(TransferWindowTest, WindowStaysUsableWhileATransferRuns) {
  WindowFixture f(true);  // the small layout: the command row's buttons too
  f.root.makeFolder("docs");
  f.root.writeFile("docs/readme.txt", "r");
  f.engine->line().Start();
  f.start();
  bool checked = false;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
    QTimer::singleShot(200, d, [&, d] {
      checked = true;
      EXPECT_FALSE(d->isModal());
      EXPECT_EQ(QApplication::activeModalWidget(), nullptr)
          << QApplication::activeModalWidget()->windowTitle().toStdString();
      const MainWindow::Commands& c = f.window->commands();
      for (QAction* a : {c.receiveFiles, c.sendFiles, c.serialSetting, c.zmodemOptions,
                         c.kanjiConversion, c.quit, c.receiveFolder, c.existingAsk})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
      EXPECT_FALSE(f.window->fileTypeSelector()->isEnabled());
      EXPECT_TRUE(c.refresh->isEnabled());
      EXPECT_TRUE(c.transferLog->isEnabled());
      // A second receive asked for meanwhile does not start.
      c.receiveFiles->trigger();
      f.window->tree()->setCurrentItem(
          FolderTree::childNamed(f.window->tree()->rootItem(), "docs"));
      pump();
      EXPECT_EQ(f.listNames(), (std::vector<std::string>{"readme.txt"}));
      d->cancelButton()->click();
    });
  });
  int opened = 0;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened,
                   [&](TransferDialog*) { ++opened; });
  f.window->commands().receiveFiles->trigger();
  EXPECT_TRUE(checked);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Cancelled);
  EXPECT_TRUE(f.window->commands().receiveFiles->isEnabled());
  EXPECT_TRUE(f.window->fileTypeSelector()->isEnabled());
}

// The log's lines of the last transfer (its heading and its files).
std::vector<std::string> lastLogged(const MainWindow& w) {
  QStringList lines = w.transferLog()->lines();
  int start = 0;
  for (int i = 0; i < lines.size(); ++i)
    if (!lines[i].startsWith("  ")) start = i;
  std::vector<std::string> out;
  for (int i = start; i < lines.size(); ++i) out.push_back(lines[i].toStdString());
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(TransferWindowTest, ErrorBoxOfAVanishedFileNamesIt) {
  WindowFixture f(false);
  f.root.writeFile("report.txt", "gone before it was sent");
  f.engine->line().Start();
  f.start();
  ASSERT_EQ(f.listNames(), (std::vector<std::string>{"report.txt"}));
  std::filesystem::remove(f.root.path() + "/report.txt");
  f.window->list()->topLevelItem(0)->setSelected(true);
  f.window->commands().sendFiles->trigger();

  EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Failed);
  ASSERT_EQ(f.messages.size(), 1u);
  // What happened, to which file, and why.
  EXPECT_EQ(f.messages[0].caption, "Send failed");
  EXPECT_EQ(f.messages[0].text, "\u201creport.txt\u201d cannot be read: it is no longer there.");
  const std::vector<std::string> log = lastLogged(*f.window);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(contains(log[0], "Send: failed (0 done): " + f.messages[0].text)) << log[0];
  // Left out, as a batch goes on without it.
  EXPECT_EQ(log[1], "  report.txt | 23 | not sent: cannot be read (it is no longer there)");
  EXPECT_EQ(f.window->lineState(), MainWindow::LineState::Idle);
}

// A ZMODEM sender started on the far end while the window idles: the window asks first,
// and once allowed the batch lands in the receive folder (not the folder the window
// shows, where a file of the same name stays as it was), and the log lists it. With
// XMODEM or YMODEM chosen in Options it is the same: the sender's ZRQINIT says ZMODEM,
// so there is no save dialog for a file without a name, and the choice stays.
TEST_F(TransferWindowTest, AutoReceiveAsksThenReceivesIntoTheReceiveFolder) {
  for (TransferProtocol chosen :
       {TransferProtocol::Auto, TransferProtocol::Xmodem, TransferProtocol::Ymodem}) {
    SCOPED_TRACE("protocol " + std::to_string(int(chosen)));
    const std::string first = randomBytes(30000, 3), second = randomBytes(5000, 4);
    writeFile(partnerDir.file("first.bin"), first);
    writeFile(partnerDir.file("second one.bin"), second);
    PtyPartner sz({"sz", "first.bin", "second one.bin"}, partnerDir.path());
    ASSERT_TRUE(sz.started()) << sz.error();

    WindowFixture f(false, &sz.port());
    f.root.makeFolder("inbox");
    f.root.writeFile("inbox/first.bin", "mine");
    f.engine->options().receiveFolder = f.root.path() + "/Downloads";  // made when needed
    f.engine->options().protocol = chosen;
    f.engine->line().Start();
    f.start();
    f.window->tree()->setCurrentItem(FolderTree::childNamed(f.window->tree()->rootItem(), "inbox"));
    int dialogs = 0, questions = 0, saveDialogs = 0;
    QString asked;
    QObject::connect(f.window.get(), &MainWindow::autoReceiveAsked, [&](AutoReceiveQuestion* q) {
      ++questions;
      asked = q->questionText();
      // Nothing has been answered to the partner yet.
      EXPECT_FALSE(f.window->lastResult());
      QTimer::singleShot(0, q, [q] { q->receiveButton()->click(); });
    });
    QObject::connect(f.window.get(), &MainWindow::xmodemSaveAsked, [&](XmodemSaveDialog* d) {
      ++saveDialogs;
      QTimer::singleShot(0, d, [d] { d->reject(); });
    });
    QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
      ++dialogs;
      EXPECT_EQ(d->windowTitle(), "Receive files");
      EXPECT_EQ(f.window->lineState(), MainWindow::LineState::Receiving);
      EXPECT_FALSE(f.window->commands().receiveFiles->isEnabled());
    });
    f.window->startLineWatch();
    // The receive runs inside one of these rounds (from the line watch's timer).
    for (int i = 0; i < 1500 && !f.window->lastResult(); ++i) {
      pump();
      QThread::msleep(20);
    }
    EXPECT_EQ(sz.wait(kExitWaitMs), 0) << sz.log();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(saveDialogs, 0);
    EXPECT_EQ(asked.toStdString(), "The partner wants to send files. Receive them into " +
                                       f.root.path() + "/Downloads?");
    EXPECT_EQ(dialogs, 1);
    ASSERT_TRUE(f.window->lastResult());
    EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Success)
        << f.window->lastResult()->failure.detail;
    EXPECT_TRUE(f.messages.empty());
    EXPECT_EQ(readFile(f.root.path() + "/Downloads/first.bin"), first);
    EXPECT_EQ(readFile(f.root.path() + "/Downloads/second one.bin"), second);
    EXPECT_EQ(readFile(f.root.path() + "/inbox/first.bin"), "mine");
    EXPECT_EQ(f.engine->options().protocol, chosen);  // kept for the receives the user starts

    const std::vector<std::string> log = lastLogged(*f.window);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(contains(log[0], "Receive into " + f.root.path() + "/Downloads: 2 done")) << log[0];
    EXPECT_TRUE(f.window->transferLog()->openFolderButton()->isEnabled());
    EXPECT_EQ(f.window->lineState(), MainWindow::LineState::Idle);
    EXPECT_TRUE(f.window->commands().receiveFiles->isEnabled());
  }
}

// Files already in the folder are asked about (the window's rule by default): "Keep
// both" for the rest of the batch keeps the user's files and stores the sender's beside
// them, with one question for the two.
TEST_F(TransferWindowTest, FilesAlreadyThereAreAskedAboutOnce) {
  const std::string report = randomBytes(4000, 5), notes = randomBytes(3000, 6);
  writeFile(partnerDir.file("report.txt"), report);
  writeFile(partnerDir.file("notes.txt"), notes);
  PtyPartner sz({"sz", "-b", "report.txt", "notes.txt"}, partnerDir.path());
  ASSERT_TRUE(sz.started()) << sz.error();

  WindowFixture f(false, &sz.port());
  f.root.writeFile("report.txt", "mine");
  f.root.writeFile("notes.txt", "my notes");
  f.engine->line().Start();
  f.start();
  idleUntilArrived(f, 24);
  int questions = 0;
  QString asked;
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
    QObject::connect(d, &TransferDialog::existingFileAsked, [&](ExistingFileDialog* q) {
      ++questions;
      asked = q->questionText();
      q->restOfBatchBox()->setChecked(true);
      QTimer::singleShot(0, q, [q] { q->keepBothButton()->click(); });
    });
  });
  f.window->commands().receiveFiles->trigger();

  EXPECT_EQ(sz.wait(kExitWaitMs), 0) << sz.log();
  EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Success);
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(asked.contains(QString::fromUtf8("“report.txt”"))) << asked.toStdString();
  EXPECT_TRUE(asked.contains("3.9 KiB")) << asked.toStdString();  // the file coming
  EXPECT_EQ(readFile(f.root.path() + "/report.txt"), "mine");
  EXPECT_EQ(readFile(f.root.path() + "/notes.txt"), "my notes");
  EXPECT_EQ(readFile(f.root.path() + "/report (1).txt"), report);
  EXPECT_EQ(readFile(f.root.path() + "/notes (1).txt"), notes);
}

// Refused: the partner's session is cancelled, nothing is written anywhere, and the
// sender's requests still on the way do not ask again.
TEST_F(TransferWindowTest, AutoReceiveRefusedWritesNothing) {
  writeFile(partnerDir.file(".profile"), "theirs");
  PtyPartner sz({"sz", ".profile"}, partnerDir.path());
  ASSERT_TRUE(sz.started()) << sz.error();

  WindowFixture f(false, &sz.port());
  f.root.writeFile(".profile", "mine");
  f.engine->options().receiveFolder = f.root.path() + "/Downloads";
  f.engine->line().Start();
  f.start();
  int dialogs = 0, questions = 0;
  QObject::connect(f.window.get(), &MainWindow::autoReceiveAsked, [&](AutoReceiveQuestion* q) {
    ++questions;
    QTimer::singleShot(0, q, [q] { q->refuseButton()->click(); });
  });
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened,
                   [&](TransferDialog*) { ++dialogs; });
  f.window->startLineWatch();
  for (int i = 0; i < 1500 && sz.wait(0) == PtyPartner::kStillRunning; ++i) {
    pump();
    QThread::msleep(20);
  }
  EXPECT_NE(sz.wait(kExitWaitMs), 0) << sz.log();  // the sender was told to stop
  for (int i = 0; i < 50; ++i) {                   // a while longer: nothing more is asked
    pump();
    QThread::msleep(20);
  }
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(dialogs, 0);
  EXPECT_FALSE(f.window->lastResult());
  EXPECT_EQ(readFile(f.root.path() + "/.profile"), "mine");
  struct stat st {};
  EXPECT_NE(::stat((f.root.path() + "/Downloads").c_str(), &st), 0);
  EXPECT_TRUE(f.window->lineWatchRunning());
}

// A ZRQINIT header as a sender puts it on the line.
const std::string kZrqinit =
    "**\x18"
    "B00000000000000\r\x8a\x11";

// A hundred requests waiting in the ring start one receive, which answers at once; with
// the setting off they start none.
TEST_F(TransferWindowTest, ZrqinitStormStartsOneReceive) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "auto-receive on" : "auto-receive off");
    WindowFixture f(false);
    f.engine->line().Start();
    f.start();
    f.window->commands().autoReceive->setChecked(on);
    EXPECT_EQ(f.engine->options().autoReceive, on ? 1 : 0);
    f.engine->options().receiveFolder = f.root.path() + "/Downloads";
    QObject::connect(f.window.get(), &MainWindow::autoReceiveAsked, [](AutoReceiveQuestion* q) {
      QTimer::singleShot(0, q, [q] { q->receiveButton()->click(); });
    });
    std::string storm;
    for (int i = 0; i < 100; ++i) storm += kZrqinit;
    f.partner->write(reinterpret_cast<const uint8_t*>(storm.data()), int(storm.size()));
    for (int i = 0; i < 200 && f.engine->line().Available() < int(storm.size()); ++i)
      QThread::msleep(5);

    int dialogs = 0;
    std::string answered;
    QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
      ++dialogs;
      // Cancel once the receiver has answered the sender.
      auto* poll = new QTimer(d);
      QObject::connect(poll, &QTimer::timeout, d, [&, d] {
        uint8_t buf[4096];
        int n;
        while ((n = f.partner->read(buf, sizeof buf, 0)) > 0)
          answered.append(reinterpret_cast<char*>(buf), n);
        if (contains(answered,
                     "**\x18"
                     "B01"))
          d->reject();
      });
      poll->start(20);
    });
    for (int i = 0; i < 100; ++i) f.window->lineWatchTick();
    EXPECT_EQ(dialogs, on ? 1 : 0);
    if (on) {
      EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Cancelled);
      // ZRINIT came before anything else the receiver said.
      EXPECT_EQ(answered.rfind("**\x18"
                               "B01",
                               0),
                0u)
          << answered.substr(0, 20);
    } else {
      EXPECT_FALSE(f.window->lastResult());  // no transfer ran
    }
  }
}

// A receive cancelled mid-file on a slow line: the log says how much of the file arrived
// and what became of it: nothing is left behind, unless resume keeps the part (the log
// says where, with its bytes on disk).
TEST_F(TransferWindowTest, CancelledReceiveSaysWhatWasLeftAndWhere) {
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume on" : "resume off");
    TempDir partner;
    writeFile(partner.file("slow.bin"), randomBytes(60000, 9));
    PtyPartner sz({"sz", "slow.bin"}, partner.path());
    ASSERT_TRUE(sz.started()) << sz.error();
    test::LinkSimulator link(sz.port(), {}, {.bytesPerSecond = 12000});
    ASSERT_TRUE(link.ok());
    auto port = TermiosPort::open(link.nearPath());
    ASSERT_TRUE(port);

    WindowFixture f(false, port.get());
    f.engine->line().Start();
    f.start();
    f.engine->options().resumeInterrupted = resume ? 1 : 0;
    QString figuresAtCancel, statusAfterCancel;
    bool cancelOffered = true;
    QObject::connect(f.window.get(), &MainWindow::transferDialogOpened, [&](TransferDialog* d) {
      auto* poll = new QTimer(d);
      QObject::connect(poll, &QTimer::timeout, d, [&, d, poll] {
        if (d->progressValue() < 200) return;  // a fifth of the file
        poll->stop();
        figuresAtCancel = d->fileFiguresText() + "\n" + d->batchFiguresText();
        d->reject();
        // The abort path takes a moment: the window says what it is doing meanwhile.
        statusAfterCancel = d->statusText();
        cancelOffered = d->cancelButton()->isEnabled();
      });
      poll->start(10);
    });
    f.window->commands().receiveFiles->trigger();

    EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Cancelled);
    EXPECT_TRUE(figuresAtCancel.contains(" of 58.6 KiB (")) << figuresAtCancel.toStdString();
    EXPECT_TRUE(figuresAtCancel.contains("File 1 of 1")) << figuresAtCancel.toStdString();
    EXPECT_EQ(statusAfterCancel, QString::fromUtf8("Cancelling…"));
    EXPECT_FALSE(cancelOffered);
    const std::vector<std::string> log = lastLogged(*f.window);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(contains(log[0], "cancelled (0 done)")) << log[0];
    EXPECT_TRUE(contains(log[1], "slow.bin | 60,000 | cancelled after ")) << log[1];
    // Nothing anonymous in the folder: no temporary file, no file under its name.
    for (const auto& e : std::filesystem::directory_iterator(f.root.path()))
      EXPECT_FALSE(Receiver::IsTemporaryName(e.path().filename().string())) << e.path();
    EXPECT_FALSE(std::filesystem::exists(f.root.path() + "/slow.bin"));
    const std::string part = f.root.path() + "/slow.bin.part";
    if (!resume) {
      EXPECT_TRUE(contains(log[1], " of 60,000 bytes; nothing of it kept")) << log[1];
      EXPECT_FALSE(std::filesystem::exists(part));
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::stat(part.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 0);
    EXPECT_LT(st.st_size, 60000);
    EXPECT_TRUE(std::filesystem::exists(part + ".info"));
    EXPECT_TRUE(contains(log[1], " of 60,000 bytes; " + GroupedNumber(st.st_size) +
                                     " bytes kept in " + part + " to resume from"))
        << log[1];
  }
}

TEST_F(TransferWindowTest, DroppedFilesAreSentToRz) {
  PtyPartner rz({"rz", "-b"}, partnerDir.path());
  ASSERT_TRUE(rz.started()) << rz.error();

  WindowFixture f(false, &rz.port());
  const std::string a = randomBytes(20000, 5), b = randomBytes(700, 6);
  f.root.writeFile("drop/a.bin", a);
  f.root.writeFile("drop/b.bin", b);
  f.engine->line().Start();
  f.start();

  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(f.root.path() + "/drop/a.bin")),
                QUrl::fromLocalFile(QString::fromStdString(f.root.path() + "/drop/b.bin")),
                QUrl("https://example.org/not-a-file")});
  QWidget* target = f.window->list()->viewport();
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);  // runs the whole send

  EXPECT_EQ(rz.wait(kExitWaitMs), 0) << rz.log();
  EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Success);
  EXPECT_TRUE(f.messages.empty());
  EXPECT_EQ(readFile(partnerDir.file("a.bin")), a);
  EXPECT_EQ(readFile(partnerDir.file("b.bin")), b);
  const std::vector<std::string> log = lastLogged(*f.window);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(contains(log[0], "Send: 2 done")) << log[0];
  EXPECT_EQ(log[1], "  a.bin | 20,000 | sent, the receiver took it");
  EXPECT_EQ(log[2], "  b.bin | 700 | sent, the receiver took it");
}

TEST_F(TransferWindowTest, DropFromOutsideTheRootIsRefusedWithItsName) {
  WindowFixture f(false);
  f.start();
  TempDir elsewhere;
  writeFile(elsewhere.file("outside.txt"), "x");
  f.window->sendHostFiles({QString::fromStdString(elsewhere.file("outside.txt"))});
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_TRUE(contains(f.messages[0].text, elsewhere.file("outside.txt"))) << f.messages[0].text;
  EXPECT_FALSE(f.window->lastResult());  // no transfer ran
}

// XMODEM names no file: the receive asks where the data go, opening in the folder shown
// with the name used last, and the chosen name meets the window's rule for a name
// already taken (here: keep both).
TEST_F(TransferWindowTest, XmodemReceiveSavesUnderTheChosenName) {
  KESTREL_SKIP_WITHOUT_LRZSZ();
  std::string data = randomBytes(20000, 12);
  data.back() = 'x';  // no Ctrl-Z at the end, which would pass for the sender's padding
  writeFile(partnerDir.file("image.bin"), data);
  PtyPartner sx({"sx", "image.bin"}, partnerDir.path());
  ASSERT_TRUE(sx.started()) << sx.error();

  WindowFixture f(false, &sx.port());
  f.root.makeFolder("inbox");
  f.root.makeFolder("boards");
  f.root.writeFile("boards/firmware.img", "mine");
  f.engine->options().protocol = TransferProtocol::Xmodem;
  f.engine->options().existingFiles = ExistingFileChoice::KeepBoth;
  f.engine->line().Start();
  f.start();
  f.window->tree()->setCurrentItem(FolderTree::childNamed(f.window->tree()->rootItem(), "inbox"));
  QString openedIn, offered;
  QObject::connect(f.window.get(), &MainWindow::xmodemSaveAsked, [&](XmodemSaveDialog* d) {
    openedIn = d->directory().absolutePath();
    offered = d->selectedFiles().value(0);
    const QString chosen = QString::fromStdString(f.root.path() + "/boards/firmware.img");
    QTimer::singleShot(0, d, [d, chosen] {
      d->selectFile(chosen);
      static_cast<QDialog*>(d)->accept();  // as the Receive button does
    });
  });
  f.window->commands().receiveFiles->trigger();

  EXPECT_EQ(sx.wait(kExitWaitMs), 0) << sx.log();
  EXPECT_EQ(openedIn.toStdString(), f.root.path() + "/inbox");
  EXPECT_EQ(QFileInfo(offered).fileName(), "xmodem.bin");
  ASSERT_TRUE(f.window->lastResult());
  EXPECT_EQ(f.window->lastResult()->outcome, TransferOutcome::Success)
      << f.window->lastResult()->failure.detail;
  EXPECT_EQ(readFile(f.root.path() + "/boards/firmware.img"), "mine");
  EXPECT_EQ(readFile(f.root.path() + "/boards/firmware (1).img"), data);
  struct stat st {};
  EXPECT_NE(::stat((f.root.path() + "/inbox/xmodem.bin").c_str(), &st), 0);
}

// Cancel in the save dialog: no transfer starts, a sender already waiting is told to
// stop, nothing is written, and the log says why. A folder outside the root is refused
// first, and the dialog asked again.
TEST_F(TransferWindowTest, XmodemSaveCancelledReceivesNothing) {
  WindowFixture f(false);
  f.engine->options().protocol = TransferProtocol::Xmodem;
  f.engine->line().Start();
  f.start();
  int asked = 0, dialogs = 0;
  const QString outside = QString::fromStdString(partnerDir.file("elsewhere.bin"));
  QObject::connect(f.window.get(), &MainWindow::xmodemSaveAsked, [&](XmodemSaveDialog* d) {
    const bool first = asked++ == 0;
    QTimer::singleShot(0, d, [d, first, outside] {
      if (!first) return d->reject();
      d->selectFile(outside);
      static_cast<QDialog*>(d)->accept();  // as the Receive button does
    });
  });
  QObject::connect(f.window.get(), &MainWindow::transferDialogOpened,
                   [&](TransferDialog*) { ++dialogs; });
  f.window->commands().receiveFiles->trigger();

  EXPECT_EQ(asked, 2);
  EXPECT_EQ(dialogs, 0);
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_NE(f.messages[0].text.find("is not below the folder Kestrelink shows"), std::string::npos)
      << f.messages[0].text;
  EXPECT_FALSE(f.window->lastResult());
  const QStringList log = f.window->transferLog()->lines();
  ASSERT_FALSE(log.isEmpty());
  EXPECT_TRUE(log.last().contains("XMODEM receive cancelled")) << log.last().toStdString();
  EXPECT_TRUE(std::filesystem::is_empty(f.root.path()));
  EXPECT_FALSE(std::filesystem::exists(outside.toStdString()));
  std::string line;
  uint8_t buf[4096];
  int n;
  while ((n = f.partner->read(buf, sizeof buf, 0)) > 0)
    line.append(reinterpret_cast<char*>(buf), n);
  EXPECT_NE(line.find(std::string(8, '\x18')), std::string::npos);
  EXPECT_EQ(line.find('C'), std::string::npos);  // no request for a block went out
  EXPECT_TRUE(f.window->lineWatchRunning());
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "Button" : "Escape";
                         });

}  // namespace
}  // namespace kestrel::ui
