// FileList: the files of the folder selected in the tree, one row per file with its name,
// size and last-write date, in report view. The user selects the rows to send here.
//
// As on any desktop: the columns sort by a click on their heading (names in the list's
// own order, sizes and dates by value), the name column takes the width the pane
// gains, files dropped from a file manager are offered for sending (filesDropped),
// a double-click opens a file with the desktop's default program, and the context
// menu offers Send, Open, Show in folder and Refresh.
//
// Owns FolderContents (the records behind the rows; each row keeps the index of its
// record) and fills the browse state's send list on Send. User-interface thread only;
// the send request is a copy of that list.
#pragma once

#include <QTreeWidget>

class QMenu;

#include <functional>
#include <string>
#include <vector>

#include "engine/file_entry.h"
#include "platform/file_system.h"
#include "ui/browse_state.h"

namespace kestrel {
class FrontEnd;
}  // namespace kestrel

namespace kestrel::ui {

// The main window's file list pane (formerly KmList).
class FileList : public QTreeWidget {
  Q_OBJECT

 public:
  FileList(BrowseState& browse, const FileSystem& fs, FrontEnd& frontEnd,
           QWidget* parent = nullptr);

  // The three columns, sized from the current width (again when first shown).
  void initialUpdate();

  // Replaces FolderContents with the files of a folder and shows them. treeItem (may be
  // null) loses its expand button when the folder is empty.
  void listFolderFiles(const std::filesystem::path& path, QTreeWidgetItem* treeItem);
  // One directory entry into a record; false when the entry is not listed.
  bool fillFileEntry(const FolderItem& found, const std::filesystem::path& fullPath,
                     FileEntry& entry) const;
  // Rows from FolderContents, sorted by name.
  void showFolderContents();
  // The send list = copies of the selected rows' records, top to bottom; true when any.
  bool collectSelectedFiles();
  bool selectAllFiles();
  // The host path of a row's file (a link: its target); empty when it has none.
  QString hostPathOf(QTreeWidgetItem* row) const;
  // Opens a host path with the desktop's default program (replaced by tests).
  std::function<void(const QString& path)> openWithDesktop;

  // The commands of the context menu, set by the main window.
  QAction* sendAction = nullptr;
  QAction* refreshAction = nullptr;
  // Builds the context menu for the current selection (shown by contextMenuEvent).
  QMenu* makeContextMenu(QWidget* parent);

 signals:
  // Host paths of local files dropped on the list.
  void filesDropped(const QStringList& hostPaths);

 public:
  const std::vector<FileEntry>& folderContents() const { return folderContents_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void fillWidth();
  bool columnsSized_ = false;
  BrowseState& browse_;
  const FileSystem& fs_;
  FrontEnd& frontEnd_;
  std::vector<FileEntry> folderContents_;
};

// The order of rows and tree items: by name ignoring case, then byte order.
bool NameLess(const std::string& a, const std::string& b);

}  // namespace kestrel::ui
