#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "engine/engine.h"
#include "dialogs/option_dialogs.h"
#include "platform/thread_priority.h"
#include "port_setup/port_setup.h"
#include "ui/about_dialog.h"
#include "ui/gui_front_end.h"
#include "ui/ids.h"
#include "ui/file_list.h"
#include "ui/folder_tree.h"
#include "ui/command_row.h"
#include "ui/transfer_dialogs.h"

namespace kestrel::ui {
namespace {

// A command's action and its texts. The small layout has no accelerators.
struct CommandText {
  QAction* MainWindow::Commands::*action;
  const char* large;    // the large layout's text, with its accelerator hint
  const char* small;    // the small layout's text
  const char* shortcut = nullptr;  // large layout only
};

struct Menu {
  const char* large;
  const char* small;
  std::vector<CommandText> items;
};

using C = MainWindow::Commands;

const std::vector<Menu>& menus() {
  static const std::vector<Menu> table = {
      {"File(&F)", "File",
       {{&C::sendFiles, "Send files \tCtrl+S", "Send files", "Ctrl+S"},
        {&C::receiveFiles, "Recieve files \tCtrl+R", "Recieve files", "Ctrl+R"},
        {&C::selectAll, "Select All \tCtrl+A", "Select All", "Ctrl+A"},
        {&C::quit, "Quit (&X)\tCtrl+Q", "Quit", "Ctrl+Q"}}},
      {"Options(&O)", "Options",
       {{&C::serialSetting, "Serial setting (&S)", "Serial setting"},
        {&C::zmodemOptions, "ZMODEM options (&Z)", "ZMODEM options"},
        {&C::selectSoftware, "Selection of software (&A)", "Selection of software"},
        {&C::kanjiConversion, "Kanji code conversion (&K)", "Kanji code conversion"},
        {&C::resumeFiles, "Resume interrupted files (&R)", "Resume interrupted files"}}},
      {"Others(&H)", "Others", {{&C::about, "About Kestrelink (&A)...", "About Kestrelink"}}},
  };
  return table;
}

// Raises the user-interface thread for the length of a transfer.
struct RaisedPriority {
  RaisedPriority() { SetCurrentThreadPriority(ThreadPriority::Raised); }
  ~RaisedPriority() { SetCurrentThreadPriority(ThreadPriority::Normal); }
};

}  // namespace

MainWindow::MainWindow(Engine& engine, const FileSystem& fs, GuiFrontEnd& frontEnd, bool smallScreen,
                       PortSetup* port, QWidget* parent)
    : QMainWindow(parent), engine_(engine), fs_(fs), frontEnd_(frontEnd), port_(port),
      smallScreen_(smallScreen), lineWatch_(engine.line, engine.session) {
  setWindowTitle("Kestrelink");
  setWindowIcon(QIcon(":/images/kestrelink.png"));

  lineWatchTimer_ = new QTimer(this);
  lineWatchTimer_->setInterval(kLineWatchPeriodMs);
  lineWatchTimer_->setObjectName(QString::number(kTimerLineWatch));
  connect(lineWatchTimer_, &QTimer::timeout, this, [this] {
    if (!handleLostPort()) lineWatch_.Tick();
  });
  choosePort = choosePortAfterFailure;

  buildCommands();
  buildMenus();
  if (!smallScreen_) buildCommandBar();
  buildPanes();
  connect(fileType_, &QComboBox::currentIndexChanged, this,
          [this](int index) { frontEnd_.setFileTypeIndex(index); });

  frontEnd_.startLineWatch = [this] { startLineWatch(); };
  frontEnd_.stopLineWatch = [this] { stopLineWatch(); };

  if (smallScreen_) {
    QSize screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->availableSize() : QSize(400, 320);
    resize(std::min(screen.width(), kSmallScreenMaxWidth), std::min(screen.height(), 320));
  } else {
    resize(640, 440);
  }
}

MainWindow::~MainWindow() {
  frontEnd_.startLineWatch = nullptr;
  frontEnd_.stopLineWatch = nullptr;
}

void MainWindow::buildCommands() {
  for (const Menu& m : menus()) {
    for (const CommandText& item : m.items) {
      auto* a = new QAction(smallScreen_ ? item.small : item.large, this);
      if (!smallScreen_ && item.shortcut) a->setShortcut(QKeySequence(item.shortcut));
      commands_.*item.action = a;
    }
  }
  commands_.about->setMenuRole(QAction::AboutRole);
  commands_.quit->setMenuRole(QAction::QuitRole);
  // The command bar shows Receive and Send as buttons with these images.
  commands_.receiveFiles->setIcon(QIcon(":/images/receive.png"));
  commands_.receiveFiles->setToolTip("Recieve files");
  commands_.receiveFiles->setObjectName("receiveButton");
  commands_.sendFiles->setIcon(QIcon(":/images/send.png"));
  commands_.sendFiles->setToolTip("Send files");
  commands_.sendFiles->setObjectName("sendButton");
  for (QAction* a : {commands_.receiveFiles, commands_.sendFiles}) a->setIconVisibleInMenu(false);

  // One command at a time: one triggered while a transfer or dialog runs is dropped.
  auto run = [this](QAction* action, auto command) {
    connect(action, &QAction::triggered, this, [this, command] {
      if (!inCommand_) command();
    });
  };
  run(commands_.sendFiles, [this] { onSendFiles(); });
  run(commands_.receiveFiles, [this] { onReceiveFiles(); });
  run(commands_.selectAll, [this] { onSelectAll(); });
  run(commands_.serialSetting, [this] {
    if (port_) runSettingsDialog([this] { runSerialSettingsDialog(engine_, *port_, this); });
  });
  run(commands_.selectSoftware, [this] {
    if (port_) runSettingsDialog([this] { runPartnerSoftwareDialog(engine_, *port_, this); });
  });
  run(commands_.zmodemOptions, [this] { runSettingsDialog([this] { runZmodemOptionsDialog(engine_, this); }); });
  run(commands_.kanjiConversion,
      [this] { runSettingsDialog([this] { runKanjiConversionDialog(engine_, this); }); });
  run(commands_.quit, [this] { close(); });
  // A stored setting, saved with the others when the program ends.
  commands_.resumeFiles->setCheckable(true);
  connect(commands_.resumeFiles, &QAction::toggled, this,
          [this](bool on) { engine_.options.resumeInterrupted = on ? 1 : 0; });
  // About runs even under a transfer's dialog.
  connect(commands_.about, &QAction::triggered, this, [this] { onAbout(); });
}

void MainWindow::buildMenus() {
  for (const Menu& m : menus()) {
    QMenu* menu = menuBar()->addMenu(smallScreen_ ? m.small : m.large);
    for (const CommandText& item : m.items) menu->addAction(commands_.*item.action);
    // The options are loaded after the window is built: the check mark follows them.
    connect(menu, &QMenu::aboutToShow, this,
            [this] { commands_.resumeFiles->setChecked(engine_.options.resumeInterrupted != 0); });
  }
}

void MainWindow::buildCommandBar() {
  commandBar_ = addToolBar("Command bar");
  commandBar_->setObjectName("commandBar");
  commandBar_->setMovable(false);
  commandBar_->setFloatable(false);
  commandBar_->setIconSize(QSize(20, 20));
  fileType_ = new QComboBox(commandBar_);
  fileType_->setObjectName("fileTypeList");
  fileType_->setMinimumWidth(kFileTypeComboWidth);
  fileType_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  commandBar_->addWidget(fileType_);
  // separator, separator, Receive, separator x3, Send, separator
  commandBar_->addSeparator();
  commandBar_->addSeparator();
  commandBar_->addAction(commands_.receiveFiles);
  commandBar_->addSeparator();
  commandBar_->addSeparator();
  commandBar_->addSeparator();
  commandBar_->addAction(commands_.sendFiles);
  commandBar_->addSeparator();
}

void MainWindow::buildPanes() {
  splitter_ = new QSplitter(smallScreen_ ? Qt::Vertical : Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  list_ = new FileList(engine_.session, fs_, frontEnd_);
  tree_ = new FolderTree(engine_.session, fs_, frontEnd_, *list_, smallScreen_);
  if (smallScreen_) {
    commandRow_ = new CommandRow(commands_.receiveFiles, commands_.sendFiles);
    fileType_ = commandRow_->fileTypeList();
    splitter_->addWidget(commandRow_);
    splitter_->addWidget(tree_);
    splitter_->addWidget(list_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 80);
    splitter_->setStretchFactor(2, 90);
    splitter_->setSizes({27, 80, 90});
  } else {
    splitter_->addWidget(tree_);
    splitter_->addWidget(list_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({170, 470});
  }
  setCentralWidget(splitter_);
}

void MainWindow::initialUpdate(const std::function<std::string()>& lookUpPersonalFolder,
                               const std::string& desktopPath) {
  if (commandRow_) {
    commandRow_->initialUpdate();
  } else {
    fileType_->clear();
    for (const char* text : kFileTypeTexts) fileType_->addItem(text);
  }
  setFileTypeSelection(0);
  list_->initialUpdate();
  tree_->setDesktopPath(desktopPath);
  tree_->initialUpdate(lookUpPersonalFolder);
}

void MainWindow::showRoot() {
  tree_->expandRoot();
  tree_->selectRoot();
}

void MainWindow::startLineWatch() { lineWatchTimer_->start(); }
void MainWindow::stopLineWatch() { lineWatchTimer_->stop(); }
bool MainWindow::lineWatchRunning() const { return lineWatchTimer_->isActive(); }

int MainWindow::selectedFileType() const {
  int index = fileType_->currentIndex();
  return index == 1 || index == 2 ? index : 0;
}

int MainWindow::setFileTypeSelection(int index) {
  if (index < 0 || index > 2 || index >= fileType_->count()) return -1;
  fileType_->setCurrentIndex(index);
  frontEnd_.setFileTypeIndex(index);
  return index;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window stays while a transfer or a settings dialog runs.
  if (inCommand_) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::onSelectAll() {
  stopLineWatch();
  list_->selectAllFiles();
  startLineWatch();
}

void MainWindow::onAbout() {
  // The line watch keeps running under the About box.
  AboutDialog about(this);
  about.exec();
}

void MainWindow::runSettingsDialog(const std::function<void()>& dialog) {
  inCommand_ = true;
  stopLineWatch();
  dialog();
  startLineWatch();
  inCommand_ = false;
}

void MainWindow::onSendFiles() {
  stopLineWatch();
  if (!list_->collectSelectedFiles()) {
    startLineWatch();  // nothing selected: nothing to say
    return;
  }
  SendFileDialog dialog(engine_, this);
  runTransferDialog(dialog);
}

void MainWindow::onReceiveFiles() {
  stopLineWatch();
  ReceiveFileDialog dialog(engine_, this);
  // The received files show up in the list.
  QPointer<FolderTree> tree = tree_;
  dialog.afterReceive = [tree] {
    if (tree) tree->regetFilesInDir();
  };
  runTransferDialog(dialog);
}

void MainWindow::runTransferDialog(TransferDialog& dialog) {
  inCommand_ = true;
  {
    RaisedPriority raised;
    emit transferDialogOpened(&dialog);
    dialog.run();  // clears the side's display pointer when it returns
  }
  inCommand_ = false;
  // Bytes the transfer left in the ring are looked at afresh by the line watch.
  engine_.line.MarkPeekPosition();
  if (!handleLostPort()) startLineWatch();
}

bool MainWindow::handleLostPort() {
  if (!port_ || !port_->portHandle || !port_->portHandle->lost()) return false;
  stopLineWatch();
  frontEnd_.MessageBox(port_->portName + ": " + kPortLostText +
                           ".\nThe device has gone (was its adapter unplugged?). Plug it in again or "
                           "choose another device.",
                       "Error", MessageIcon::Exclamation);
  for (;;) {
    if (!choosePort || !choosePort(*port_, this)) {
      close();
      return true;
    }
    if (port_->reopenPort()) break;
  }
  startLineWatch();
  return true;
}

}  // namespace kestrel::ui
