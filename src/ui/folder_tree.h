// FolderTree: the device's folders as a tree, from the root "\".
//
// Subfolders are listed when a folder is expanded and forgotten when it is collapsed,
// so expanding again shows what changed meanwhile. Links to folders appear as folders.
// Selecting a folder makes it the browse state's current folder and lists its files in the
// file list. On the large layout the root also holds the desktop folder.
//
// Owns the FolderEntry records of its items (the folder entry map). User-interface
// thread only; the receive worker asks for a re-listing through a queued call of
// regetFilesInDir.
#pragma once

#include <QIcon>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/file_entry.h"
#include "platform/file_system.h"
#include "ui/browse_state.h"

namespace kestrel {
class FrontEnd;
}  // namespace kestrel

namespace kestrel::ui {

class FileList;

// The main window's folder tree pane (formerly KmTree).
class FolderTree : public QTreeWidget {
  Q_OBJECT

 public:
  enum class LinkKind { NotLink, ToFolder, ToFile, Failure };

  FolderTree(BrowseState& browse, const FileSystem& fs, FrontEnd& frontEnd, FileList& list,
             bool smallScreen, QWidget* parent = nullptr);
  ~FolderTree() override;

  // The desktop folder; empty when there is none below the root.
  void setDesktopPath(const std::filesystem::path& path) { desktopPath_ = path; }

  // Sets the personal folder from lookUpPersonalFolder (the root when it gives nothing), then
  // rebuildTree.
  void initialUpdate(const std::function<std::filesystem::path()>& lookUpPersonalFolder);
  void rebuildTree();
  void expandRoot();
  void selectRoot();
  void freeFolderEntries();

  QTreeWidgetItem* insertFolderItem(const std::string& name, QTreeWidgetItem* parent, bool shortcut,
                                    const std::filesystem::path& path);
  void expandFolder(const std::filesystem::path& path, QTreeWidgetItem* item);
  LinkKind shortcutKind(const std::filesystem::path& path) const;

  const FolderEntry* entryFor(QTreeWidgetItem* item) const;
  QTreeWidgetItem* rootItem() const { return topLevelItemCount() ? topLevelItem(0) : nullptr; }
  QTreeWidgetItem* lastSelected() const { return lastSelected_; }
  // The child of item whose text is name, or null.
  static QTreeWidgetItem* childNamed(QTreeWidgetItem* item, const QString& name);
  // "( name )" with the folder's own name, or "Desktop" for a path without one.
  static std::string desktopDisplayName(const std::filesystem::path& path);
  // The root item's text: the root folder's own name ("/" for the host's root).
  static std::string rootDisplayName(const std::filesystem::path& root);

 public slots:
  // After a receive: lists the current folder again.
  void regetFilesInDir();

 private slots:
  void onItemExpanded(QTreeWidgetItem* item);
  void onItemCollapsed(QTreeWidgetItem* item);
  void onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);

 private:
  // The record and the (not yet inserted) item of a folder; null entry for "." and ".."
  // and for a link that cannot be followed.
  std::unique_ptr<FolderEntry> makeEntry(const std::string& name, bool shortcut,
                                         const std::filesystem::path& path) const;
  QTreeWidgetItem* makeItem(const FolderEntry& entry) const;
  void setFolderImage(QTreeWidgetItem* item, bool open);
  void forgetSubtree(QTreeWidgetItem* item);  // drops the records of item's descendants
  void setNoChildren(QTreeWidgetItem* item);

  BrowseState& browse_;
  const FileSystem& fs_;
  FrontEnd& frontEnd_;
  FileList& list_;
  bool smallScreen_;
  std::filesystem::path desktopPath_;
  std::unordered_map<QTreeWidgetItem*, std::unique_ptr<FolderEntry>> entries_;
  QTreeWidgetItem* lastSelected_ = nullptr;
  QIcon openImage_, closedImage_;
};

}  // namespace kestrel::ui
