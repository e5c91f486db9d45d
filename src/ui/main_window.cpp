#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "engine/engine.h"
#include "options/option_dialogs.h"
#include "platform/thread_priority.h"
#include "serial/port_setup.h"
#include "ui/about_dialog.h"
#include "ui/gui_front_end.h"
#include "ui/ids.h"
#include "ui/km_list.h"
#include "ui/km_tree.h"
#include "ui/palm_view.h"
#include "ui/progress_dialog.h"

namespace kestrel::ui {
namespace {

struct MenuItem {
  int command;
  const char* large;    // the large layout's text, with its accelerator hint
  const char* small;    // the small layout's text
  const char* shortcut = nullptr;  // large layout only
};

struct Menu {
  const char* large;
  const char* small;
  std::vector<MenuItem> items;
};

const std::vector<Menu>& menus() {
  static const std::vector<Menu> table = {
      {"File(&F)", "File",
       {{kCmdSendFiles, "Send files \tCtrl+S", "Send files", "Ctrl+S"},
        {kCmdReceiveFiles, "Recieve files \tCtrl+R", "Recieve files", "Ctrl+R"},
        {kCmdSelectAll, "Select All \tCtrl+A", "Select All", "Ctrl+A"},
        {kCmdQuit, "Quit (&X)\tCtrl+Q", "Quit", "Ctrl+Q"}}},
      {"Options(&O)", "Options",
       {{kCmdSerialSetting, "Serial setting (&S)", "Serial setting"},
        {kCmdZmodemOptions, "ZMODEM options (&Z)", "ZMODEM options"},
        {kCmdSelectSoftware, "Selection of software (&A)", "Selection of software"},
        {kCmdKanjiConversion, "Kanji code conversion (&K)", "Kanji code conversion"}}},
      {"Others(&H)", "Others", {{kCmdAbout, "About Kestrelink (&A)...", "About Kestrelink"}}},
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

  buildMenus();
  if (!smallScreen_) buildCommandBar();
  buildPanes();
  connect(fileType_, &QComboBox::currentIndexChanged, this,
          [this](int index) { frontEnd_.setFileTypeIndex(index); });

  frontEnd_.startLineWatch = [this] { StartLineWatch(); };
  frontEnd_.stopLineWatch = [this] { StopLineWatch(); };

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

void MainWindow::buildMenus() {
  for (const Menu& m : menus()) {
    QMenu* menu = menuBar()->addMenu(smallScreen_ ? m.small : m.large);
    for (const MenuItem& item : m.items) {
      QAction* a = menu->addAction(smallScreen_ ? item.small : item.large);
      a->setData(item.command);
      // The small layout has no accelerators.
      if (!smallScreen_ && item.shortcut) a->setShortcut(QKeySequence(item.shortcut));
      if (item.command == kCmdAbout) a->setMenuRole(QAction::AboutRole);
      if (item.command == kCmdQuit) a->setMenuRole(QAction::QuitRole);
      const int command = item.command;
      connect(a, &QAction::triggered, this, [this, command] { RunCommand(command); });
      actions_[item.command] = a;
    }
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
  QAction* receive = commandBar_->addAction(QIcon(":/images/receive.png"), "Recieve files");
  receive->setObjectName("receiveButton");
  connect(receive, &QAction::triggered, this, [this] { RunCommand(kCmdReceiveFiles); });
  commandBar_->addSeparator();
  commandBar_->addSeparator();
  commandBar_->addSeparator();
  QAction* send = commandBar_->addAction(QIcon(":/images/send.png"), "Send files");
  send->setObjectName("sendButton");
  connect(send, &QAction::triggered, this, [this] { RunCommand(kCmdSendFiles); });
  commandBar_->addSeparator();
}

void MainWindow::buildPanes() {
  splitter_ = new QSplitter(smallScreen_ ? Qt::Vertical : Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  list_ = new KmList(engine_.session, fs_, frontEnd_);
  tree_ = new KmTree(engine_.session, fs_, frontEnd_, *list_, smallScreen_);
  if (smallScreen_) {
    palmView_ = new KmPalmView;
    fileType_ = palmView_->fileTypeList();
    connect(palmView_, &KmPalmView::commandPosted, this, &MainWindow::PostCommand);
    splitter_->addWidget(palmView_);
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

void MainWindow::InitialUpdate(const std::function<std::string()>& lookUpPersonalFolder,
                               const std::string& desktopPath) {
  if (palmView_) {
    palmView_->InitialUpdate();
  } else {
    fileType_->clear();
    for (const char* text : kFileTypeTexts) fileType_->addItem(text);
  }
  SetFileTypeSelection(0);
  list_->InitialUpdate();
  tree_->setDesktopPath(desktopPath);
  tree_->InitialUpdate(lookUpPersonalFolder);
}

void MainWindow::ShowRoot() {
  tree_->ExpandRoot();
  tree_->SelectRoot();
}

void MainWindow::StartLineWatch() { lineWatchTimer_->start(); }
void MainWindow::StopLineWatch() { lineWatchTimer_->stop(); }
bool MainWindow::lineWatchRunning() const { return lineWatchTimer_->isActive(); }

int MainWindow::SelectedFileType() const {
  int index = fileType_->currentIndex();
  return index == 1 || index == 2 ? index : 0;
}

int MainWindow::SetFileTypeSelection(int index) {
  if (index < 0 || index > 2 || index >= fileType_->count()) return -1;
  fileType_->setCurrentIndex(index);
  frontEnd_.setFileTypeIndex(index);
  return index;
}

QAction* MainWindow::commandAction(int command) const {
  auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window stays while a transfer or a settings dialog runs.
  if (inCommand_) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::PostCommand(int command) {
  QMetaObject::invokeMethod(this, [this, command] { RunCommand(command); }, Qt::QueuedConnection);
}

void MainWindow::RunCommand(int command) {
  // One command at a time: a command posted while a transfer's dialog runs is dropped.
  if (inCommand_ && command != kCmdAbout) return;
  switch (command) {
    case kCmdSendFiles: onSendFiles(); break;
    case kCmdReceiveFiles: onReceiveFiles(); break;
    case kCmdSelectAll:
      StopLineWatch();
      list_->SelectAllFiles();
      StartLineWatch();
      break;
    case kCmdSerialSetting:
      if (port_) runSettingsDialog([this] { runSerialSettingsDialog(engine_, *port_, this); });
      break;
    case kCmdSelectSoftware:
      if (port_) runSettingsDialog([this] { runPartnerSoftwareDialog(engine_, *port_, this); });
      break;
    case kCmdZmodemOptions: runSettingsDialog([this] { runZmodemOptionsDialog(engine_, this); }); break;
    case kCmdKanjiConversion: runSettingsDialog([this] { runKanjiConversionDialog(engine_, this); }); break;
    case kCmdAbout: {
      // The line watch keeps running under the About box.
      AboutDialog about(this);
      about.exec();
      break;
    }
    case kCmdQuit: close(); break;
    default: break;
  }
}

void MainWindow::runSettingsDialog(const std::function<void()>& dialog) {
  inCommand_ = true;
  StopLineWatch();
  dialog();
  StartLineWatch();
  inCommand_ = false;
}

void MainWindow::onSendFiles() {
  StopLineWatch();
  if (!list_->CollectSelectedFiles()) {
    StartLineWatch();  // nothing selected: nothing to say
    return;
  }
  SendFileDialog dialog(engine_, this);
  runTransferDialog(dialog);
}

void MainWindow::onReceiveFiles() {
  StopLineWatch();
  ReceiveFileDialog dialog(engine_, this);
  // The received files show up in the list.
  QPointer<KmTree> tree = tree_;
  dialog.afterReceive = [tree] {
    if (tree) tree->RegetFilesInDir();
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
  if (!handleLostPort()) StartLineWatch();
}

bool MainWindow::handleLostPort() {
  if (!port_ || !port_->portHandle || !port_->portHandle->lost()) return false;
  StopLineWatch();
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
  StartLineWatch();
  return true;
}

}  // namespace kestrel::ui
