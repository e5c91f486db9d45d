#include "ui/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include <algorithm>

#include "dialogs/option_dialogs.h"
#include "engine/engine.h"
#include "kanji/file_names.h"
#include "platform/printable_text.h"
#include "platform/thread_priority.h"
#include "port_setup/port_setup.h"
#include "ui/about_dialog.h"
#include "ui/auto_receive_question.h"
#include "ui/command_row.h"
#include "ui/display_texts.h"
#include "ui/file_list.h"
#include "ui/folder_tree.h"
#include "ui/gui_front_end.h"
#include "ui/ids.h"
#include "ui/transfer_dialogs.h"
#include "ui/transfer_log.h"
#include "ui/transfer_words.h"
#include "ui/xmodem_save_dialog.h"

namespace kestrel::ui {
namespace {

// A command's action and its texts. Both layouts have the same keys; only the large
// layout's texts name them.
struct CommandText {
  QAction* MainWindow::Commands::*action;
  const char* large;  // the large layout's text, with its accelerator hint
  const char* small;  // the small layout's text
  const char* shortcut = nullptr;
};

struct Menu {
  const char* large;
  const char* small;
  std::vector<CommandText> items;
};

using C = MainWindow::Commands;

// The texts are translated where they are used (MainWindow's tr()).
const std::vector<Menu>& menus() {
  static const std::vector<Menu> table = {
      {QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&File"),
       QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "File"),
       {{&C::sendFiles, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&Send files..."),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Send files"), "Ctrl+S"},
        {&C::receiveFiles, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&Receive files..."),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Receive files"), "Ctrl+R"},
        {&C::selectAll, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Select &All"),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Select All"), "Ctrl+A"},
        {&C::refresh, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Re&fresh"),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Refresh"), "F5"},
        {&C::quit, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&Quit"),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Quit"), "Ctrl+Q"}}},
      {QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&Options"),
       QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Options"),
       {{&C::serialSetting,
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&Serial line settings..."),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Serial line settings")},
        {&C::zmodemOptions, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&ZMODEM options..."),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "ZMODEM options")},
        {&C::selectSoftware, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&Partner software..."),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Partner software")},
        {&C::kanjiConversion,
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&Kanji code conversion..."),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Kanji code conversion")},
        {&C::autoReceive, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Receive &automatically"),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Receive automatically")},
        {&C::resumeFiles, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Res&ume interrupted files"),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Resume interrupted files")}}},
      {QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&Help"),
       QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Help"),
       {{&C::transferLog, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Transfer &log"),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "Transfer log"), "Ctrl+L"},
        {&C::about, QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "&About Kestrelink"),
         QT_TRANSLATE_NOOP("kestrel::ui::MainWindow", "About Kestrelink")}}},
  };
  return table;
}

// Whether the partner took part in the transfer at all: it confirmed a position, or a
// file got further than failing.
bool PartnerAnswered(const TransferResult& result) {
  if (result.failure.position >= 0) return true;
  for (const FileReport& f : result.files)
    if (f.outcome != FileOutcome::Failed) return true;
  return false;
}

// Raises the user-interface thread for the length of a transfer.
struct RaisedPriority {
  RaisedPriority() { SetCurrentThreadPriority(ThreadPriority::Raised); }
  ~RaisedPriority() { SetCurrentThreadPriority(ThreadPriority::Normal); }
};

}  // namespace

MainWindow::MainWindow(Engine& engine, const FileSystem& fs, GuiFrontEnd& frontEnd,
                       bool smallScreen, PortSetup* port, QWidget* parent)
    : QMainWindow(parent),
      engine_(engine),
      fs_(fs),
      frontEnd_(frontEnd),
      port_(port),
      smallScreen_(smallScreen),
      lineWatch_(engine.line(), engine.session()) {
  setWindowTitle("Kestrelink");
  setWindowIcon(QIcon(":/images/kestrelink.png"));

  lineWatchTimer_ = new QTimer(this);
  lineWatchTimer_->setInterval(kLineWatchPeriodMs);
  lineWatchTimer_->setObjectName(QString::number(kTimerLineWatch));
  connect(lineWatchTimer_, &QTimer::timeout, this, [this] {
    if (!handleLostPort()) lineWatchTick();
  });
  choosePort = choosePortAfterFailure;

  buildCommands();
  buildMenus();
  if (!smallScreen_) buildCommandBar();
  buildPanes();

  frontEnd_.startLineWatch = [this] { startLineWatch(); };
  frontEnd_.stopLineWatch = [this] { stopLineWatch(); };
  frontEnd_.restoreFocus = [this] { restoreFocus(); };

  buildLogDock();
  buildStatusBar();
  watchFolders();
  list_->sendAction = commands_.sendFiles;
  list_->refreshAction = commands_.refresh;
  updateStatusBar();
  fitToScreen();
}

void MainWindow::buildLogDock() {
  log_ = new TransferLog;
  log_->setCompact(smallScreen_);
  logDock_ = new QDockWidget(tr("Transfer log"), this);
  logDock_->setObjectName("transferLogDock");
  logDock_->setWidget(log_);
  logDock_->setFeatures(QDockWidget::DockWidgetClosable);
  addDockWidget(Qt::BottomDockWidgetArea, logDock_);
  // The small screen has no room for it until there is something to show.
  logDock_->setVisible(!smallScreen_);
  commands_.transferLog->setCheckable(true);
  commands_.transferLog->setChecked(!smallScreen_);
  connect(commands_.transferLog, &QAction::toggled, logDock_, &QDockWidget::setVisible);
  // The dock's own close button unticks the command (a minimised window does not).
  connect(logDock_, &QDockWidget::visibilityChanged, this, [this] {
    if (!isVisible() || isMinimized()) return;
    const QSignalBlocker quiet(commands_.transferLog);
    commands_.transferLog->setChecked(logDock_->isVisible());
  });
}

void MainWindow::buildStatusBar() {
  // The status bar: the line's settings on the left, its state on the right.
  lineSettings_ = new QLabel;
  lineSettings_->setObjectName("lineSettings");
  lineStateLabel_ = new QLabel;
  lineStateLabel_->setObjectName("lineState");
  // On a narrow screen the settings give way to what the line is doing.
  lineSettings_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->addWidget(lineSettings_, 1);
  statusBar()->addPermanentWidget(lineStateLabel_);
  statusBar()->setSizeGripEnabled(!smallScreen_);
}

void MainWindow::watchFolders() {
  // The folder shown is listed again when it changes on disk (a moment later, so that a
  // burst of changes lists it once).
  folderWatcher_ = new QFileSystemWatcher(this);
  refreshDelay_ = new QTimer(this);
  refreshDelay_->setSingleShot(true);
  refreshDelay_->setInterval(300);
  connect(folderWatcher_, &QFileSystemWatcher::directoryChanged, refreshDelay_,
          qOverload<>(&QTimer::start));
  connect(refreshDelay_, &QTimer::timeout, this, [this] {
    if (inCommand_) {
      refreshPending_ = true;  // listed when the command ends
      return;
    }
    refreshPending_ = false;
    tree_->regetFilesInDir();
    watchCurrentFolder();
  });
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { watchCurrentFolder(); });
  connect(list_, &FileList::filesDropped, this, [this](const QStringList& files) {
    if (!inCommand_) sendHostFiles(files);
  });
}

void MainWindow::fitToScreen() {
  if (smallScreen_) {
    QSize screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->availableSize()
                                                 : QSize(400, 320);
    // The whole screen: the panes and the log need every row of it.
    resize(std::min(screen.width(), kSmallScreenMaxWidth), screen.height());
  } else {
    // Room for the transfer log under the panes.
    resize(720, 560);
    resizeDocks({logDock_}, {150}, Qt::Vertical);
  }
}

MainWindow::~MainWindow() {
  frontEnd_.startLineWatch = nullptr;
  frontEnd_.stopLineWatch = nullptr;
  frontEnd_.restoreFocus = nullptr;
}

void MainWindow::buildCommands() {
  for (const Menu& m : menus()) {
    for (const CommandText& item : m.items) {
      auto* a = new QAction(tr(smallScreen_ ? item.small : item.large), this);
      if (item.shortcut) a->setShortcut(QKeySequence(item.shortcut));
      commands_.*item.action = a;
    }
  }
  commands_.about->setMenuRole(QAction::AboutRole);
  commands_.quit->setMenuRole(QAction::QuitRole);
  // The command bar shows Receive and Send as buttons with these images.
  commands_.receiveFiles->setIcon(QIcon(":/images/receive.png"));
  commands_.receiveFiles->setToolTip(tr("Receive files"));
  commands_.receiveFiles->setObjectName("receiveButton");
  commands_.sendFiles->setIcon(QIcon(":/images/send.png"));
  commands_.sendFiles->setToolTip(tr("Send files"));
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
  run(commands_.zmodemOptions,
      [this] { runSettingsDialog([this] { runZmodemOptionsDialog(engine_, this); }); });
  run(commands_.kanjiConversion,
      [this] { runSettingsDialog([this] { runKanjiConversionDialog(engine_, this); }); });
  run(commands_.quit, [this] { close(); });
  run(commands_.refresh, [this] {
    tree_->regetFilesInDir();
    watchCurrentFolder();
  });
  commands_.autoReceive->setCheckable(true);
  commands_.autoReceive->setChecked(engine_.options().autoReceive != 0);
  connect(commands_.autoReceive, &QAction::toggled, this,
          [this](bool on) { engine_.options().autoReceive = on ? 1 : 0; });
  // A stored setting, saved with the others when the program ends.
  commands_.resumeFiles->setCheckable(true);
  connect(commands_.resumeFiles, &QAction::toggled, this,
          [this](bool on) { engine_.options().resumeInterrupted = on ? 1 : 0; });
  // About runs even under a transfer's dialog.
  connect(commands_.about, &QAction::triggered, this, [this] { onAbout(); });

  // The receive folder and the rule for names already taken (Options).
  commands_.receiveFolder =
      new QAction(smallScreen_ ? tr("Receive folder") : tr("Receive &folder..."), this);
  run(commands_.receiveFolder, [this] { chooseReceiveFolder(); });
  const std::pair<QAction * Commands::*, QString> rules[] = {
      {&Commands::existingAsk, tr("&Ask")},
      {&Commands::existingReplace, tr("&Replace")},
      {&Commands::existingKeepBoth, tr("&Keep both")},
      {&Commands::existingSkip, tr("&Skip")},
  };
  auto* group = new QActionGroup(this);
  for (int i = 0; i < 4; ++i) {
    QAction* a = new QAction(rules[i].second, this);
    a->setCheckable(true);
    group->addAction(a);
    commands_.*rules[i].first = a;
    const auto choice = static_cast<ExistingFileChoice>(i);
    connect(a, &QAction::toggled, this, [this, choice](bool on) {
      if (on) engine_.options().existingFiles = choice;
    });
  }
}

void MainWindow::buildReceiveOptions(QMenu* options) {
  QMenu* existing = options->addMenu(smallScreen_ ? tr("When a received file exists")
                                                  : tr("When a received file &exists"));
  for (QAction* a : {commands_.existingAsk, commands_.existingReplace, commands_.existingKeepBoth,
                     commands_.existingSkip})
    existing->addAction(a);
  options->addAction(commands_.receiveFolder);
  // The options are loaded after the window is built: the mark follows them.
  connect(options, &QMenu::aboutToShow, this, [this] {
    QAction* const marks[] = {commands_.existingAsk, commands_.existingReplace,
                              commands_.existingKeepBoth, commands_.existingSkip};
    const int i = static_cast<int>(engine_.options().existingFiles);
    if (i >= 0 && i < 4) marks[i]->setChecked(true);
  });
}

void MainWindow::setTransferCommandsEnabled(bool on) {
  for (QAction* a : {commands_.sendFiles, commands_.receiveFiles, commands_.quit,
                     commands_.serialSetting, commands_.zmodemOptions, commands_.selectSoftware,
                     commands_.kanjiConversion, commands_.resumeFiles, commands_.autoReceive,
                     commands_.receiveFolder, commands_.existingAsk, commands_.existingReplace,
                     commands_.existingKeepBoth, commands_.existingSkip})
    a->setEnabled(on);
  if (fileType_) fileType_->setEnabled(on);
}

std::filesystem::path MainWindow::autoReceiveFolder() const {
  const std::string& chosen = engine_.options().receiveFolder;
  if (!chosen.empty()) return chosen;
  // The desktop's download folder; never the home folder itself, where a received
  // .bashrc would replace the user's.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || QDir(folder) == QDir(QDir::homePath()))
    folder = QDir::homePath() + "/Downloads";
  return QFile::encodeName(QDir::cleanPath(folder)).toStdString();
}

void MainWindow::chooseReceiveFolder() {
  runSettingsDialog([this] {
    const QString start =
        QFile::decodeName(QByteArray::fromStdString(autoReceiveFolder().string()));
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("Folder for files the partner sends"), start);
    if (chosen.isEmpty()) return;
    const std::filesystem::path path = QFile::encodeName(chosen).toStdString();
    std::error_code error;
    if (fs_.below(path, error).empty()) {
      frontEnd_.MessageBox(
          tr("%1 is not below the folder Kestrelink shows (%2); choose a folder inside it.")
              .arg(chosen, QFile::decodeName(QByteArray::fromStdString(fs_.root().string())))
              .toStdString(),
          tr("Receive folder").toStdString(), MessageIcon::Exclamation);
      return;
    }
    engine_.options().receiveFolder = path.string();
  });
}

void MainWindow::buildMenus() {
  for (const Menu& m : menus()) {
    QMenu* menu = menuBar()->addMenu(tr(smallScreen_ ? m.small : m.large));
    for (const CommandText& item : m.items) menu->addAction(commands_.*item.action);
    if (&m == &menus()[1]) buildReceiveOptions(menu);
    // The options are loaded after the window is built: the check mark follows them.
    connect(menu, &QMenu::aboutToShow, this, [this] {
      commands_.resumeFiles->setChecked(engine_.options().resumeInterrupted != 0);
    });
  }
}

void MainWindow::buildCommandBar() {
  commandBar_ = addToolBar(tr("Command bar"));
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
  list_ = new FileList(browse_, fs_, frontEnd_);
  tree_ = new FolderTree(browse_, fs_, frontEnd_, *list_, smallScreen_);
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
    // Both panes share what the window gains, the list the larger part.
    splitter_->setStretchFactor(0, 1);
    splitter_->setStretchFactor(1, 3);
    splitter_->setSizes({170, 470});
  }
  setCentralWidget(splitter_);
}

void MainWindow::initialUpdate(const std::function<std::filesystem::path()>& lookUpPersonalFolder,
                               const std::filesystem::path& desktopPath) {
  if (commandRow_) {
    commandRow_->initialUpdate();
  } else {
    fileType_->clear();
    for (const char* text : kFileTypeTexts) fileType_->addItem(FileTypeText(text));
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
  restoreFocus();
}

void MainWindow::runSettingsDialog(const std::function<void()>& dialog) {
  inCommand_ = true;
  stopLineWatch();
  dialog();
  startLineWatch();
  inCommand_ = false;
  if (refreshPending_) refreshDelay_->start();
  updateStatusBar();
  restoreFocus();
}

void MainWindow::onSendFiles() {
  stopLineWatch();
  if (!list_->collectSelectedFiles()) {
    startLineWatch();  // nothing selected: nothing to say
    return;
  }
  startSend();
}

ReceiveRequest MainWindow::receiveRequest() const {
  ReceiveRequest request;
  request.folder = browse_.currentFolder.empty() ? fs_.root() : browse_.currentFolder;
  request.fileType = static_cast<FileType>(selectedFileType());
  request.settings = TransferSettings::From(engine_.options());
  switch (engine_.options().existingFiles) {
    case ExistingFileChoice::Ask: request.existingFiles = ExistingFileRule::Ask; break;
    case ExistingFileChoice::Replace: request.existingFiles = ExistingFileRule::Replace; break;
    case ExistingFileChoice::KeepBoth: request.existingFiles = ExistingFileRule::KeepBoth; break;
    case ExistingFileChoice::Skip: request.existingFiles = ExistingFileRule::Skip; break;
  }
  return request;
}

SendRequest MainWindow::sendRequest() const {
  SendRequest request;
  request.files = browse_.sendList;
  request.fileType = static_cast<FileType>(selectedFileType());
  request.settings = TransferSettings::From(engine_.options());
  request.scratchFolder = browse_.personalFolder.empty() ? fs_.root() : browse_.personalFolder;
  return request;
}

void MainWindow::startSend() {
  SendFileDialog dialog(engine_, sendRequest(), this);
  setLineState(LineState::Sending);
  runTransferDialog(dialog);
}

void MainWindow::sendHostFiles(const QStringList& hostPaths) {
  std::vector<FileEntry> entries;
  QStringList outside;
  for (const QString& given : hostPaths) {
    QFileInfo info(given);
    // A link is sent as its target, under the target's name.
    const QString real = info.canonicalFilePath();
    // The name's bytes as the disk has them (a name that is not UTF-8 included).
    const std::filesystem::path path = QFile::encodeName(real).toStdString();
    std::error_code error;
    const FileStatus status = real.isEmpty() ? FileStatus{} : fs_.status(path, error);
    if (real.isEmpty() || error || status.kind != EntryKind::File) {
      outside << given;
      continue;
    }
    FileEntry e;
    e.name = path.filename().string();
    e.path = path;
    e.size = status.size;
    e.lastWrite = status.lastWrite;
    e.sizeText = FileSizeText(e.size);
    e.dateText = FileDateText(e.lastWrite);
    entries.push_back(std::move(e));
  }
  if (!outside.isEmpty()) {
    const QString root = QFile::decodeName(QByteArray::fromStdString(fs_.root().string()));
    frontEnd_.MessageBox(
        tr("These files are not below the folder Kestrelink shows (%1) and are not sent:")
                .arg(root)
                .toStdString() +
            "\n" + outside.join('\n').toStdString(),
        tr("Files not sent").toStdString(), MessageIcon::Exclamation);
  }
  if (entries.empty()) return;
  stopLineWatch();
  browse_.sendList = std::move(entries);
  startSend();
}

void MainWindow::onReceiveFiles() {
  // A receive the user starts goes to the folder shown.
  receiveInto(receiveRequest().folder);
}

bool MainWindow::receiveInto(const std::filesystem::path& folder, bool zmodemStarted) {
  stopLineWatch();
  // Nothing could be saved into a folder that takes no new files: said before the
  // sender is answered, so that it is not told the files went well.
  ReceiveRequest request = receiveRequest();
  request.folder = folder;
  // The protocol chosen in Options is for the receives the user starts: XMODEM and
  // YMODEM senders say nothing until they are asked, so a sender that started on its
  // own with ZRQINIT speaks ZMODEM and names its files: it is answered in ZMODEM, and
  // its files go to the receive folder under their names, as every automatic receive.
  if (zmodemStarted && (request.settings.protocol == TransferProtocol::Xmodem ||
                        request.settings.protocol == TransferProtocol::Ymodem))
    request.settings.protocol = TransferProtocol::Zmodem;
  if (request.settings.protocol == TransferProtocol::Xmodem && !chooseXmodemFile(request)) {
    startLineWatch();
    return false;
  }
  if (const QString why = TransferWords::folderWriteProblem(request.folder); !why.isEmpty()) {
    const QString shown = QFile::decodeName(QByteArray::fromStdString(request.folder.string()));
    frontEnd_.MessageBox(tr("Files cannot be saved in the folder %1: %2.\nChoose another folder "
                            "and receive again.")
                             .arg(shown, why)
                             .toStdString(),
                         tr("Nothing received").toStdString(), MessageIcon::Exclamation);
    startLineWatch();
    return false;
  }
  ReceiveFileDialog dialog(engine_, std::move(request), this);
  lastFolder_ = dialog.request().folder;
  setLineState(LineState::Receiving);
  // The received files show up in the list.
  QPointer<FolderTree> tree = tree_;
  dialog.afterReceive = [tree] {
    if (tree) tree->regetFilesInDir();
  };
  runTransferDialog(dialog);
  return true;
}

bool MainWindow::chooseXmodemFile(ReceiveRequest& request) {
  // Nothing is answered to a sender waiting on the line until the file is named.
  inCommand_ = true;
  XmodemSaveDialog dialog(fs_, request.folder, xmodemName_, this);
  for (;;) {
    emit xmodemSaveAsked(&dialog);
    if (dialog.exec() != QDialog::Accepted) {
      inCommand_ = false;
      // A sender already waiting is told to stop, as a receiver cancels.
      refusePartner();
      const QString when = QDateTime::currentDateTime().toString("HH:mm:ss");
      log_->addTransfer(
          when + "  " + tr("XMODEM receive cancelled: no file was named for the data"), false, {},
          QString());
      commands_.transferLog->setChecked(true);
      restoreFocus();
      return false;
    }
    const XmodemSaveDialog::Target target = dialog.target();
    if (target.problem.isEmpty()) {
      inCommand_ = false;
      request.folder = target.folder;
      request.outputName = target.name;
      xmodemName_ = QFile::decodeName(QByteArray::fromStdString(target.name));
      return true;
    }
    frontEnd_.MessageBox(target.problem.toStdString(), tr("Save the XMODEM file as").toStdString(),
                         MessageIcon::Exclamation);
  }
}

void MainWindow::runTransferDialog(TransferDialog& dialog) {
  inCommand_ = true;
  running_ = &dialog;
  setTransferCommandsEnabled(false);
  {
    RaisedPriority raised;
    emit transferDialogOpened(&dialog);
    dialog.run();
  }
  setTransferCommandsEnabled(true);
  lastReceive_ = dialog.receiveSide();
  lastResult_ = dialog.result();
  reportFailure(dialog);
  running_ = nullptr;
  inCommand_ = false;
  logTransfer(dialog);
  if (refreshPending_) refreshDelay_->start();
  setLineState(LineState::Idle);
  // Bytes the transfer left in the ring are looked at afresh by the line watch, from
  // the start of a line.
  engine_.line().MarkPeekPosition();
  lineWatch_.Restart();
  if (!handleLostPort()) startLineWatch();
  restoreFocus();
}

bool MainWindow::handleLostPort() {
  if (!port_ || !port_->portHandle || !port_->portHandle->lost()) return false;
  stopLineWatch();
  frontEnd_.MessageBox(tr("The serial device %1 went away (was its adapter unplugged?).\nPlug "
                          "it in again or choose another device.")
                           .arg(QString::fromStdString(port_->portName))
                           .toStdString(),
                       tr("Serial line lost").toStdString(), MessageIcon::Exclamation);
  for (;;) {
    if (!choosePort || !choosePort(*port_, this)) {
      close();
      return true;
    }
    const bool reopened = port_->reopenPort();
    frontEnd_.showSettingsWarnings();
    if (reopened) break;
  }
  startLineWatch();
  return true;
}

void MainWindow::lineWatchTick() {
  lineWatch_.Tick();
  if (lineWatch_.replies() != lastReplies_) {
    lastReplies_ = lineWatch_.replies();
    quietTicks_ = 0;
  } else {
    ++quietTicks_;
  }
  const bool senderStarting = lineWatch_.takeSenderStart();
  updateStatusBar();
  if (senderStarting && refusedPartner_.isValid() && !refusedPartner_.hasExpired(kRefusalQuietMs)) {
    // The refused sender's requests still in flight start nothing.
    engine_.line().Purge();
    engine_.line().MarkPeekPosition();
    return;
  }
  if (senderStarting && engine_.options().autoReceive != 0 && !inCommand_ &&
      !QApplication::activeModalWidget()) {
    if (!allowAutoReceive()) return;
    // The sender repeats its request until it is answered; what it sent so far (however
    // many requests, the wait for the user's answer included) is dropped, and the
    // receiver answers at once.
    engine_.line().Purge();
    engine_.line().MarkPeekPosition();
    if (!receiveInto(autoReceiveFolder(), true)) refusePartner();
  }
}

bool MainWindow::allowAutoReceive() {
  const std::filesystem::path folder = autoReceiveFolder();
  const QString shownFolder = QString::fromUtf8(EscapeControls(folder.string()));
  const std::string portName = port_ && port_->portHandle ? port_->portName : std::string();
  std::vector<std::string>& trusted = engine_.options().receiveWithoutAsking;
  const bool ask =
      portName.empty() || std::find(trusted.begin(), trusted.end(), portName) == trusted.end();
  if (ask) {
    // Nothing is answered to the partner, and nothing written, until the user says yes.
    inCommand_ = true;
    stopLineWatch();
    AutoReceiveQuestion question(shownFolder, QString::fromUtf8(EscapeControls(portName)), this);
    emit autoReceiveAsked(&question);
    const bool yes = question.exec() == QDialog::Accepted;
    inCommand_ = false;
    if (!yes) {
      refusePartner();
      startLineWatch();
      restoreFocus();
      return false;
    }
    if (question.dontAskAgain() && !portName.empty()) trusted.push_back(portName);
  }
  // The folder must lie below the root, and be there.
  std::error_code error;
  if (fs_.below(folder, error).empty()) {
    refusePartner();
    frontEnd_.MessageBox(
        tr("The files were not received: the receive folder %1 is not below the folder "
           "Kestrelink shows (%2). Choose another under Options.")
            .arg(shownFolder, QString::fromUtf8(EscapeControls(fs_.root().string())))
            .toStdString(),
        tr("Receive files").toStdString(), MessageIcon::Exclamation);
    startLineWatch();
    return false;
  }
  std::filesystem::create_directories(folder, error);
  if (error) {
    refusePartner();
    frontEnd_.MessageBox(tr("The files were not received: the receive folder %1 cannot be "
                            "made (%2).")
                             .arg(shownFolder, QString::fromStdString(error.message()))
                             .toStdString(),
                         tr("Receive files").toStdString(), MessageIcon::Exclamation);
    startLineWatch();
    return false;
  }
  return true;
}

void MainWindow::refusePartner() {
  // The sender is told to stop, as a receiver cancels; what it sent meanwhile, and its
  // requests still on the way, start nothing.
  engine_.frame().SendCancelSequence();
  engine_.line().Purge();
  engine_.line().MarkPeekPosition();
  lineWatch_.Restart();
  refusedPartner_.start();
}

static QString folderOf(const std::string& hostFile) {
  return QFileInfo(QFile::decodeName(QByteArray::fromStdString(hostFile))).absolutePath();
}

void MainWindow::logTransfer(const TransferDialog& dialog) {
  const bool receive = dialog.receiveSide();
  const TransferOutcome outcome = dialog.result().outcome;
  std::vector<TransferLog::Row> rows;
  int good = 0, bad = 0;
  for (const FileReport& r : dialog.reports()) {
    TransferLog::Row row;
    row.name = QString::fromStdString(EscapeControls(r.name));
    row.size = r.bytes >= 0 ? r.bytes : r.size;  // a received file: what is on disk
    row.result = TransferWords::fileOutcome(r, receive);
    const std::string where = r.path.string();
    if (!where.empty() && r.outcome != FileOutcome::Sent && r.outcome != FileOutcome::Failed)
      row.folder = folderOf(where);
    row.ok = r.outcome == FileOutcome::Stored || r.outcome == FileOutcome::Sent;
    (row.ok ? good : bad)++;
    rows.push_back(row);
  }
  // The file the transfer was busy with when it was cancelled or failed.
  const TransferDialog::OpenFile open = dialog.unfinishedFile();
  if (!open.name.empty()) {
    TransferLog::Row row;
    row.name = QString::fromStdString(EscapeControls(open.name));
    row.size = open.size;
    row.ok = false;
    const QString done = open.size >= 0
                             ? tr("%1 of %2 bytes")
                                   .arg(QString::fromStdString(GroupedNumber(open.done)),
                                        QString::fromStdString(GroupedNumber(open.size)))
                             : tr("%1 bytes").arg(QString::fromStdString(GroupedNumber(open.done)));
    QString what = outcome == TransferOutcome::Cancelled ? tr("cancelled after %1").arg(done)
                                                         : tr("failed after %1").arg(done);
    if (receive) {
      // An unfinished file leaves nothing behind, unless resume kept its partial.
      const TransferFailure& failure = dialog.result().failure;
      if (!failure.keptAt.empty()) {
        const std::string kept = failure.keptAt.string();
        what +=
            tr("; %1 bytes kept in %2 to resume from")
                .arg(QString::fromStdString(GroupedNumber(std::max<int64_t>(failure.keptBytes, 0))),
                     QString::fromStdString(EscapeControls(kept)));
        row.folder = folderOf(kept);
      } else {
        what += tr("; nothing of it kept");
      }
    }
    row.result = what;
    ++bad;
    rows.push_back(row);
  }

  const QString when = QDateTime::currentDateTime().toString("HH:mm:ss");
  QString heading;
  const QString folder = QFile::decodeName(QByteArray::fromStdString(lastFolder_.string()));
  if (receive) heading = when + "  " + tr("Receive into %1:").arg(folder) + " ";
  else heading = when + "  " + tr("Send:") + " ";
  switch (outcome) {
    case TransferOutcome::Success:
      heading += rows.empty() ? tr("no sender came") : tr("%1 done").arg(good);
      if (bad) heading += tr(", %1 not").arg(bad);
      break;
    case TransferOutcome::Cancelled: heading += tr("cancelled (%1 done)").arg(good); break;
    case TransferOutcome::Failed:
      heading += tr("failed (%1 done): %2")
                     .arg(good)
                     .arg(TransferWords::failure(dialog.result(), receive,
                                                 PartnerAnswered(dialog.result()))
                              .text);
      break;
  }
  const bool ok = outcome == TransferOutcome::Success && bad == 0;
  log_->addTransfer(heading, ok, rows, receive ? folder : QString());
  // The small layout shows the log once there is something in it, with a fair share of
  // the height (the list keeps the larger part; the log can be hidden again, Ctrl+L).
  if (!logDock_->isVisible() && !rows.empty()) {
    commands_.transferLog->setChecked(true);
    if (smallScreen_) resizeDocks({logDock_}, {height() * 2 / 5}, Qt::Vertical);
  }
}

void MainWindow::reportFailure(const TransferDialog& dialog) {
  // One box for whatever kept the transfer from its work, in words. A cancel is the
  // user's own doing, and a lost port has its own box with the device chooser.
  const TransferResult& result = dialog.result();
  const bool receive = dialog.receiveSide();
  TransferWords::Box box;
  if (result.outcome == TransferOutcome::Failed) {
    if (result.failure.kind == TransferFailure::Kind::PortLost) return;
    box = TransferWords::failure(result, receive, PartnerAnswered(result));
  } else if (result.outcome == TransferOutcome::Success && receive && result.noSender) {
    box = TransferWords::noSender();
  } else if (result.outcome == TransferOutcome::Success && result.filesNotDone() > 0) {
    box = TransferWords::filesNotDone(result, receive);
  }
  if (box.text.isEmpty()) return;
  frontEnd_.MessageBox(box.text.toStdString(), box.title.toStdString(), MessageIcon::Exclamation);
}

void MainWindow::setLineState(LineState state) {
  lineState_ = state;
  updateStatusBar();
}

void MainWindow::updateStatusBar() {
  {
    const QSignalBlocker quiet(commands_.autoReceive);
    commands_.autoReceive->setChecked(engine_.options().autoReceive != 0);
  }
  if (port_ && port_->portHandle) {
    lineSettings_->setText(
        QString::fromStdString(LineSettingsText(port_->portName, engine_.options().line)));
  } else {
    lineSettings_->setText(port_ ? tr("No port open") : QString());
  }
  lineSettings_->setToolTip(lineSettings_->text());  // whole, where the bar cuts it
  // Between transfers: a device node that went away (a USB adapter pulled out) is lost;
  // an answered modem command shows for a few seconds.
  LineState shown = lineState_;
  if (shown == LineState::Idle || shown == LineState::AnsweringModem ||
      shown == LineState::PortLost) {
    const bool nodeGone = port_ && port_->portHandle && port_->portHandle->lost();
    shown = nodeGone                                 ? LineState::PortLost
            : (lastReplies_ > 0 && quietTicks_ < 10) ? LineState::AnsweringModem
                                                     : LineState::Idle;
    lineState_ = shown;
  }
  const QString texts[] = {tr("Idle"), tr("Answering modem commands"), tr("Receiving"),
                           tr("Sending"), tr("Port lost")};
  lineStateLabel_->setText(texts[static_cast<int>(shown)]);
}

void MainWindow::restoreFocus() {
  // Only when nothing modal is still open over the window.
  if (QApplication::activeModalWidget()) return;
  activateWindow();
  raise();
  if (list_ && !list_->hasFocus() && !(tree_ && tree_->hasFocus())) list_->setFocus();
}

void MainWindow::watchCurrentFolder() {
  if (!folderWatcher_->directories().isEmpty())
    folderWatcher_->removePaths(folderWatcher_->directories());
  const QString folder =
      QFile::decodeName(QByteArray::fromStdString(browse_.currentFolder.string()));
  if (QFileInfo(folder).isDir()) folderWatcher_->addPath(folder);
}

}  // namespace kestrel::ui
