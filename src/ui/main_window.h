// MainWindow: the application's one frame. Chooses its pane layout from the screen
// size decided at start-up, holds the menus (and, on the large layout, the command bar
// with the file-type selector and the Receive/Send buttons, and the accelerators), runs
// every command, and watches the idle line every 300 ms.
//
// Each command is one QAction (commands()), shared by the menus, the command bar and
// the small layout's command row; triggering it runs the command. One command at a
// time: while a transfer or settings dialog runs, only About still runs.
//
// Small layout: the command row, the folder tree and the file list stacked.
// Large layout: the folder tree and the file list side by side under the command bar.
//
// Besides: a status bar with the line's settings and what the line is doing;
// a transfer log (a dock below the panes) with how each file of this run's transfers
// ended; a receive started by itself when a ZMODEM sender starts on the idle line
// (unless turned off: Options > Receive automatically, stored), after the user agreed
// (AutoReceiveQuestion; "don't ask again" is kept per port), into the receive folder
// (Options > Receive folder, stored; the desktop's download folder by default); the
// rule for received files whose names are taken (Options, stored; Ask by default);
// an XMODEM receive the user starts asks first where its file goes (XmodemSaveDialog;
// a sender that started by itself announced ZMODEM and is received as ZMODEM);
// files dropped on the window are sent; F5 and changes on disk list the folder again.
//
// Does not own the engine, the file system, the front end or the port setup: the
// application object does, and they outlive the window. UI thread only.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/line_watch.h"
#include "engine/transfer.h"
#include "ui/browse_state.h"

class QComboBox;
class QDockWidget;
class QMenu;
class QFileSystemWatcher;
class QLabel;
class QSplitter;
class QTimer;
class QToolBar;

namespace kestrel {
class Engine;
class FileSystem;
class PortSetup;
}  // namespace kestrel

namespace kestrel::ui {

class AutoReceiveQuestion;
class GuiFrontEnd;
class FileList;
class CommandRow;
class FolderTree;
class TransferDialog;
class TransferLog;
class XmodemSaveDialog;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // port may be null (tests): the serial and partner dialogs are then not offered.
  MainWindow(Engine& engine, const FileSystem& fs, GuiFrontEnd& frontEnd, bool smallScreen,
             PortSetup* port = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The views' initial updates: the selector filled, the list's columns, the tree
  // rebuilt (the personal folder looked up, desktopPath used on the large layout).
  void initialUpdate(const std::function<std::filesystem::path()>& lookUpPersonalFolder,
                     const std::filesystem::path& desktopPath);
  // Start-up: the tree's root expanded, then selected.
  void showRoot();

  void startLineWatch();
  void stopLineWatch();
  bool lineWatchRunning() const;

  // 0 Default, 1 Text, 2 Binary; 0 when nothing is selected.
  int selectedFileType() const;
  // Selects line 0, 1 or 2 of the selector; -1 (and no change) for any other index.
  int setFileTypeSelection(int index);

  bool smallScreen() const { return smallScreen_; }
  FolderTree* tree() const { return tree_; }
  FileList* list() const { return list_; }
  CommandRow* commandRow() const { return commandRow_; }
  QToolBar* commandBar() const { return commandBar_; }
  QComboBox* fileTypeSelector() const { return fileType_; }
  QSplitter* splitter() const { return splitter_; }
  LineWatch& lineWatch() { return lineWatch_; }

  // The window's commands.
  struct Commands {
    QAction* sendFiles = nullptr;
    QAction* receiveFiles = nullptr;
    QAction* selectAll = nullptr;
    QAction* quit = nullptr;
    QAction* serialSetting = nullptr;
    QAction* zmodemOptions = nullptr;
    QAction* selectSoftware = nullptr;
    QAction* kanjiConversion = nullptr;
    QAction* resumeFiles = nullptr;  // checkable: the options' resumeInterrupted
    QAction* about = nullptr;
    QAction* refresh = nullptr;        // F5: the folder listed again
    QAction* autoReceive = nullptr;    // checkable: receive when a sender starts
    QAction* transferLog = nullptr;    // shows or hides the transfer log
    QAction* receiveFolder = nullptr;  // chooses the folder for receives the partner starts
    // The rule for a received file whose name is taken: Ask, Replace, Keep both, Skip
    // (checkable, one of them checked).
    QAction* existingAsk = nullptr;
    QAction* existingReplace = nullptr;
    QAction* existingKeepBoth = nullptr;
    QAction* existingSkip = nullptr;
  };
  const Commands& commands() const { return commands_; }

  // What the status bar says the line is doing.
  enum class LineState { Idle, AnsweringModem, Receiving, Sending, PortLost };
  LineState lineState() const { return lineState_; }
  QLabel* lineSettingsLabel() const { return lineSettings_; }
  QLabel* lineStateLabel() const { return lineStateLabel_; }
  // The status bar again from the options and the port (after a settings change).
  void updateStatusBar();
  TransferLog* transferLog() const { return log_; }
  QDockWidget* transferLogDock() const { return logDock_; }

  // One tick of the idle line: the line watch, then a receive when a sender started.
  void lineWatchTick();
  // Sends local files given by host path (a drop from a file manager). Files outside
  // the root folder are named in a message and not sent.
  void sendHostFiles(const QStringList& hostPaths);
  // Gives the keyboard back to the window after a dialog or message box.
  void restoreFocus();

  // When the device has gone away (its adapter pulled out): says so, offers the device
  // chooser (choosePort) and opens the chosen device; with no device chosen the window
  // closes. Called by the line watch and after each transfer. true when it was lost.
  bool handleLostPort();
  std::function<bool(PortSetup&, QWidget*)> choosePort;
  // The folder shown, the user's folder and the files collected for a send.
  const BrowseState& browseState() const { return browse_; }
  // The requests of the next transfer: the browse state, the selector's type and the
  // options as they are.
  ReceiveRequest receiveRequest() const;
  SendRequest sendRequest() const;
  // How the last transfer ended; none before the first.
  const std::optional<TransferResult>& lastResult() const { return lastResult_; }
  // Where a receive the partner starts goes: the receive folder setting, else the
  // desktop's download folder (XDG_DOWNLOAD_DIR, else ~/Downloads).
  std::filesystem::path autoReceiveFolder() const;
  // A transfer's window is open (its commands are off).
  bool transferRunning() const { return running_ != nullptr; }

 signals:
  // A progress dialog has opened; it closes when its transfer ends.
  void transferDialogOpened(kestrel::ui::TransferDialog* dialog);
  // The question before a receive the partner started is about to be asked.
  void autoReceiveAsked(kestrel::ui::AutoReceiveQuestion* question);
  // An XMODEM receive asks where its file goes; the dialog is about to be shown (again,
  // after a choice it could not take).
  void xmodemSaveAsked(kestrel::ui::XmodemSaveDialog* dialog);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildCommands();
  void buildMenus();
  void buildCommandBar();
  void buildPanes();
  void buildLogDock();  // the transfer log, below the panes
  void buildStatusBar();
  void watchFolders();  // the folder shown is listed again when it changes on disk
  void fitToScreen();
  void onSendFiles();
  void onReceiveFiles();
  // A receive into folder; false (said in a box) when the folder takes no files.
  // zmodemStarted: the partner's sender announced itself with a ZMODEM start (the line
  // watch saw it), so it is received as ZMODEM whatever protocol Options names.
  bool receiveInto(const std::filesystem::path& folder, bool zmodemStarted = false);
  // XMODEM names no file: the user names it (folder and outputName of the request).
  // false when the user cancelled, which cancels the receive and says so in the log.
  bool chooseXmodemFile(ReceiveRequest& request);
  // The partner started a receive: asks the user (unless this port needs no asking) and
  // gets the receive folder ready; false when the partner was refused.
  bool allowAutoReceive();
  void refusePartner();
  void chooseReceiveFolder();
  void buildReceiveOptions(QMenu* options);
  // Every command that would start a transfer or change the line is off while one runs.
  void setTransferCommandsEnabled(bool on);
  void onSelectAll();
  void onAbout();
  void runTransferDialog(TransferDialog& dialog);
  void runSettingsDialog(const std::function<void()>& dialog);
  void startSend();
  void logTransfer(const TransferDialog& dialog);
  // The box of a transfer that did not do its work: failed, no sender, files left out.
  void reportFailure(const TransferDialog& dialog);
  void setLineState(LineState state);
  void watchCurrentFolder();

  Engine& engine_;
  const FileSystem& fs_;
  GuiFrontEnd& frontEnd_;
  PortSetup* port_;
  const bool smallScreen_;

  QSplitter* splitter_ = nullptr;
  CommandRow* commandRow_ = nullptr;
  FolderTree* tree_ = nullptr;
  FileList* list_ = nullptr;
  QToolBar* commandBar_ = nullptr;
  QComboBox* fileType_ = nullptr;  // the selector of either layout
  Commands commands_;

  LineWatch lineWatch_;
  QTimer* lineWatchTimer_;
  bool inCommand_ = false;  // a transfer or dialog command is running
  const TransferDialog* running_ = nullptr;
  // The last transfer: its side, its receive folder and how it ended.
  bool lastReceive_ = false;
  std::filesystem::path lastFolder_;
  std::optional<TransferResult> lastResult_;
  BrowseState browse_;  // the tree's folder, the user's folder, the list's selection

  QLabel* lineSettings_ = nullptr;
  QLabel* lineStateLabel_ = nullptr;
  LineState lineState_ = LineState::Idle;
  int lastReplies_ = 0;
  int quietTicks_ = 0;  // ticks since the line watch last answered
  // When a partner's receive was last refused: its requests still arriving for a few
  // seconds start nothing.
  QElapsedTimer refusedPartner_;
  QString xmodemName_;  // the name the last XMODEM receive was saved under (this run)
  static constexpr qint64 kRefusalQuietMs = 5000;

  TransferLog* log_ = nullptr;
  QDockWidget* logDock_ = nullptr;
  QFileSystemWatcher* folderWatcher_ = nullptr;
  QTimer* refreshDelay_ = nullptr;
  bool refreshPending_ = false;  // the folder changed while a command ran
};

}  // namespace kestrel::ui
