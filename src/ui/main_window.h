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
// Does not own the engine, the file system, the front end or the port setup: the
// application object does, and they outlive the window. UI thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <string>

#include "engine/line_watch.h"

class QComboBox;
class QSplitter;
class QTimer;
class QToolBar;

namespace kestrel {
class Engine;
class FileSystem;
class PortSetup;
}  // namespace kestrel

namespace kestrel::ui {

class GuiFrontEnd;
class FileList;
class CommandRow;
class FolderTree;
class TransferDialog;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // port may be null (tests): the serial and partner dialogs are then not offered.
  MainWindow(Engine& engine, const FileSystem& fs, GuiFrontEnd& frontEnd, bool smallScreen,
             PortSetup* port = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The views' initial updates: the selector filled, the list's columns, the tree
  // rebuilt (PersonalFolder looked up, desktopPath used on the large layout).
  void initialUpdate(const std::function<std::string()>& lookUpPersonalFolder, const std::string& desktopPath);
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
  };
  const Commands& commands() const { return commands_; }

  // When the device has gone away (its adapter pulled out): says so, offers the device
  // chooser (choosePort) and opens the chosen device; with no device chosen the window
  // closes. Called by the line watch and after each transfer. true when it was lost.
  bool handleLostPort();
  std::function<bool(PortSetup&, QWidget*)> choosePort;


 signals:
  // A progress dialog has opened; it closes when its transfer ends.
  void transferDialogOpened(kestrel::ui::TransferDialog* dialog);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildCommands();
  void buildMenus();
  void buildCommandBar();
  void buildPanes();
  void onSendFiles();
  void onReceiveFiles();
  void onSelectAll();
  void onAbout();
  void runTransferDialog(TransferDialog& dialog);
  void runSettingsDialog(const std::function<void()>& dialog);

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
};

}  // namespace kestrel::ui
