// FileList: the files of the folder selected in the tree, one row per file with its name,
// size and last-write date, in report view. The user selects the rows to send here.
//
// Owns FolderContents (the records behind the rows; each row keeps the index of its
// record) and fills the session's SendList on Send. User-interface thread only; the
// sender reads SendList on its worker thread while the modal send dialog is open, when
// nothing here changes it.
#pragma once

#include <QTreeWidget>

#include <string>
#include <vector>

#include "engine/file_entry.h"
#include "platform/file_system.h"

namespace kestrel {
class FrontEnd;
class SessionContext;
}  // namespace kestrel

namespace kestrel::ui {

// The main window's file list pane (formerly KmList).
class FileList : public QTreeWidget {
  Q_OBJECT

 public:
  FileList(SessionContext& session, const FileSystem& fs, FrontEnd& frontEnd, QWidget* parent = nullptr);

  // The three columns, sized from the current width (again when first shown).
  void initialUpdate();

  // Replaces FolderContents with the files of a folder (device path) and shows them.
  // treeItem (may be null) loses its expand button when the folder is empty.
  void listFolderFiles(const std::string& path, QTreeWidgetItem* treeItem);
  // One directory entry into a record; false when the entry is not listed.
  bool fillFileEntry(const FindData& found, const std::string& fullPath, FileEntry& entry) const;
  // Rows from FolderContents, sorted by name.
  void showFolderContents();
  // SendList = copies of the selected rows' records, top to bottom; true when any.
  bool collectSelectedFiles();
  bool selectAllFiles();

  const std::vector<FileEntry>& folderContents() const { return folderContents_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool columnsSized_ = false;
  SessionContext& session_;
  const FileSystem& fs_;
  FrontEnd& frontEnd_;
  std::vector<FileEntry> folderContents_;
};

// The order of rows and tree items: by name ignoring case, then byte order.
bool NameLess(const std::string& a, const std::string& b);

}  // namespace kestrel::ui
