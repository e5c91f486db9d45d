/*
 * Builds the folder tree lazily: an item gets a FolderEntry record in entries_, keyed by the item
 * pointer, and is listed only when first expanded. Collapsing deletes the item's descendants and
 * their records, so the next expansion lists the disk again. Selecting an item makes its effective
 * path the browse state's current folder and hands that path and the item to the file list. Every
 * path that deletes items erases their records first and blocks signals, so no handler looks up a
 * record for a deleted item.
 */
#include "ui/folder_tree.h"

#include <QApplication>
#include <QHeaderView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/session_context.h"
#include "ui/browse_state.h"
#include "ui/file_list.h"
#include "ui/gui_front_end.h"
#include "ui/ids.h"

namespace kestrel::ui {
namespace {

// Traces go to standard error only when asked for.
void trace(const char* text) {
  // Read once, on the first trace; a later change to the environment has no effect.
  static const bool on = std::getenv("KESTRELINK_TRACE") != nullptr;
  if (on) std::fputs(text, stderr);
}

// The wait cursor for the length of a folder listing.
struct WaitCursor {
  // Restored by the destructor, so an early return from a listing still brings the normal cursor
  // back.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

FolderTree::FolderTree(BrowseState& browse, const FileSystem& fs, FrontEnd& frontEnd,
                       FileList& list, bool smallScreen, QWidget* parent)
    : QTreeWidget(parent),
      browse_(browse),
      fs_(fs),
      frontEnd_(frontEnd),
      list_(list),
      smallScreen_(smallScreen),
      openImage_(":/images/folder_open.png"),
      closedImage_(":/images/folder_closed.png") {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setIconSize(QSize(16, 16));
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The single column grows to the widest name and does not stretch to the pane, so long names
  // bring a horizontal scroll bar rather than being cut off.
  header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  header()->setStretchLastSection(false);
  connect(this, &QTreeWidget::itemExpanded, this, &FolderTree::onItemExpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, &FolderTree::onItemCollapsed);
  connect(this, &QTreeWidget::currentItemChanged, this, &FolderTree::onCurrentItemChanged);
}

FolderTree::~FolderTree() {
  // The records go first: clearing the items must not call back into them.
  blockSignals(true);
  freeFolderEntries();
}

void FolderTree::initialUpdate(const std::function<std::filesystem::path()>& lookUpPersonalFolder) {
  // Falls back to the root both when no lookup is given and when the lookup returns an empty path.
  browse_.personalFolder = lookUpPersonalFolder ? lookUpPersonalFolder() : fs_.root();
  if (browse_.personalFolder.empty()) browse_.personalFolder = fs_.root();
  rebuildTree();
}

void FolderTree::rebuildTree() {
  // Blocked so that clearing and re-inserting emit no currentItemChanged for items whose records
  // are already gone.
  const QSignalBlocker quiet(this);
  freeFolderEntries();
  // clear deletes every item, so the pointer would dangle.
  lastSelected_ = nullptr;
  clear();
  QTreeWidgetItem* root = insertFolderItem(rootDisplayName(fs_.root()), nullptr, false, fs_.root());
  if (root) entries_[root]->flags |= entryflag::IsRoot;
}

void FolderTree::expandRoot() {
  if (QTreeWidgetItem* root = rootItem()) root->setExpanded(true);
}

void FolderTree::selectRoot() {
  if (QTreeWidgetItem* root = rootItem()) setCurrentItem(root);
}

void FolderTree::freeFolderEntries() { entries_.clear(); }

const FolderEntry* FolderTree::entryFor(QTreeWidgetItem* item) const {
  auto it = entries_.find(item);
  return it == entries_.end() ? nullptr : it->second.get();
}

QTreeWidgetItem* FolderTree::childNamed(QTreeWidgetItem* item, const QString& name) {
  for (int i = 0; item && i < item->childCount(); ++i)
    if (item->child(i)->text(0) == name) return item->child(i);
  return nullptr;
}

std::string FolderTree::desktopDisplayName(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // For example "/home/u/Desktop" gives "( Desktop )", while "/" or a path ending in a separator
  // has no filename and gives the translated "Desktop".
  return name.empty() ? tr("Desktop").toStdString() : "( " + name + " )";
}

std::string FolderTree::rootDisplayName(const std::filesystem::path& root) {
  const std::string name = root.filename().string();
  // For example "/" has no filename and shows as "/", and "/mnt/dev" shows as "dev".
  return name.empty() ? root.string() : name;
}

std::unique_ptr<FolderEntry> FolderTree::makeEntry(const std::string& name, bool shortcut,
                                                   const std::filesystem::path& path) const {
  if (name == "." || name == "..") return nullptr;
  auto entry = std::make_unique<FolderEntry>();
  // Both flags are set together; callers pass shortcut only for links already found to lead to a
  // folder.
  if (shortcut) entry->flags |= entryflag::IsShortcut | entryflag::ShortcutToFolder;
  entry->name = name;
  entry->path = path;
  if (shortcut) {
    entry->targetPath = fs_.resolveLink(path);
    if (entry->targetPath.empty()) return nullptr;
    entry->targetName = entry->targetPath.filename().string();
    // Only a name longer than the suffix loses it, and the match is case-sensitive: "Docs.lnk"
    // becomes "Docs", while ".lnk" alone stays unchanged.
    if (entry->name.size() > 4 && entry->name.compare(entry->name.size() - 4, 4, ".lnk") == 0)
      entry->name.resize(entry->name.size() - 4);
  }
  return entry;
}

QTreeWidgetItem* FolderTree::makeItem(const FolderEntry& entry) const {
  auto* item = new QTreeWidgetItem;
  item->setText(0, QString::fromUtf8(entry.name));
  item->setIcon(0, closedImage_);
  // Shows an expand button before anything is known about the folder's contents.
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return item;
}

QTreeWidgetItem* FolderTree::insertFolderItem(const std::string& name, QTreeWidgetItem* parent,
                                              bool shortcut, const std::filesystem::path& path) {
  std::unique_ptr<FolderEntry> entry = makeEntry(name, shortcut, path);
  if (!entry) return nullptr;
  QTreeWidgetItem* item = makeItem(*entry);
  if (parent) {
    // Sorted insertion among the siblings, which are kept in order.
    int low = 0, high = parent->childCount();
    while (low < high) {
      int mid = (low + high) / 2;
      const FolderEntry* sibling = entryFor(parent->child(mid));
      if (sibling && NameLess(entry->name, sibling->name)) high = mid;
      else low = mid + 1;
    }
    parent->insertChild(low, item);
  } else {
    addTopLevelItem(item);
  }
  entries_[item] = std::move(entry);
  return item;
}

FolderTree::LinkKind FolderTree::shortcutKind(const std::filesystem::path& path) const {
  // Returns NotLink for anything but a link. It returns Failure when the target cannot be resolved
  // or its status cannot be read, otherwise ToFolder or ToFile by the target's kind.
  if (fs_.entryKind(path) != EntryKind::Link) return LinkKind::NotLink;
  const std::filesystem::path target = fs_.resolveLink(path);
  if (target.empty()) return LinkKind::Failure;
  std::error_code error;
  const FileStatus status = fs_.status(target, error);
  if (error) return LinkKind::Failure;
  return status.kind == EntryKind::Folder ? LinkKind::ToFolder : LinkKind::ToFile;
}

void FolderTree::setNoChildren(QTreeWidgetItem* item) {
  item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void FolderTree::expandFolder(const std::filesystem::path& path, QTreeWidgetItem* item) {
  const FolderEntry* own = entryFor(item);
  // Only on the large layout, only under the root, and only when no child already has that text,
  // so a second expansion adds no duplicate desktop item.
  if (!smallScreen_ && own && (own->flags & entryflag::IsRoot) && !desktopPath_.empty() &&
      !childNamed(item, QString::fromUtf8(desktopDisplayName(desktopPath_)))) {
    insertFolderItem(desktopDisplayName(desktopPath_), item, false, desktopPath_);
  }

  std::error_code error;
  const std::vector<FolderItem> found = fs_.listFolder(path, error);
  // On failure the children already present, including a desktop item just added, stay as they are
  // and the item keeps its expand button.
  if (error) {
    trace("The folder cannot be listed\n");
    ShowFolderError(frontEnd_, error, path);
    return;
  }
  // The new items are sorted first and given to the tree in one step: a folder with
  // thousands of subfolders would otherwise pay for every insertion into a visible branch.
  struct Child {
    QString key;
    std::unique_ptr<FolderEntry> entry;
    QTreeWidgetItem* item;
  };
  std::vector<Child> children;
  // Children already present, such as the desktop item, are taken out and sorted together with the
  // new ones. They keep their existing records, so c.entry stays null for them.
  for (QTreeWidgetItem* existing : item->takeChildren()) {
    const FolderEntry* e = entryFor(existing);
    children.push_back({QString::fromUtf8(e ? e->name : std::string()), nullptr, existing});
  }
  for (const FolderItem& f : found) {
    const std::filesystem::path full = path / f.name;
    std::unique_ptr<FolderEntry> entry;
    // Plain folders and links whose target is a folder get an item; files, links to files and
    // failing links are skipped, and makeEntry drops "." and "..".
    if (!f.isLink && f.status.kind == EntryKind::Folder) {
      entry = makeEntry(f.name, false, full);
    } else if (f.isLink && shortcutKind(full) == LinkKind::ToFolder) {
      entry = makeEntry(f.name, true, full);
    }
    // A link that cannot be followed is passed over; the others still appear.
    if (!entry) continue;
    QString key = QString::fromUtf8(entry->name);
    QTreeWidgetItem* child = makeItem(*entry);
    children.push_back({std::move(key), std::move(entry), child});
  }
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
    int c = a.key.compare(b.key, Qt::CaseInsensitive);
    // Names equal apart from case fall back to an exact comparison, so the order does not depend
    // on the listing's order.
    return c != 0 ? c < 0 : a.key < b.key;
  });
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(children.size()));
  for (Child& c : children) {
    if (c.entry) entries_[c.item] = std::move(c.entry);
    items.append(c.item);
  }
  item->addChildren(items);
  // The count includes children kept from before, so the root keeps its button while it holds the
  // desktop item.
  if (items.isEmpty()) setNoChildren(item);
}

void FolderTree::setFolderImage(QTreeWidgetItem* item, bool open) {
  if (item) item->setIcon(0, open ? openImage_ : closedImage_);
}

void FolderTree::forgetSubtree(QTreeWidgetItem* item) {
  // Depth first: the records of grandchildren go before their parent's record. lastSelected_ is
  // cleared if it lies in the subtree, since the items are deleted next.
  for (int i = 0; i < item->childCount(); ++i) {
    QTreeWidgetItem* child = item->child(i);
    forgetSubtree(child);
    if (child == lastSelected_) lastSelected_ = nullptr;
    entries_.erase(child);
  }
}

void FolderTree::onItemExpanded(QTreeWidgetItem* item) {
  trace("Item expanding\n");
  setFolderImage(item, true);
  const FolderEntry* entry = entryFor(item);
  // Lists only an item without children; because collapsing deletes them, each expansion after a
  // collapse lists the disk again.
  if (!entry || item->childCount() > 0) return;
  WaitCursor wait;
  expandFolder(entry->effectivePath(), item);
}

void FolderTree::onItemCollapsed(QTreeWidgetItem* item) {
  trace("Item collapsed\n");
  setFolderImage(item, false);
  // A collapsed folder forgets its subfolders; expanding lists them afresh. The
  // selection moves to the collapsed folder first when it lay inside.
  for (QTreeWidgetItem* p = currentItem(); p; p = p->parent()) {
    if (p->parent() == item) {
      setCurrentItem(item);
      break;
    }
  }
  // Records go before items, and with signals blocked the deletion emits no currentItemChanged for
  // the deleted items.
  const QSignalBlocker quiet(this);
  forgetSubtree(item);
  qDeleteAll(item->takeChildren());
}

void FolderTree::onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  trace("Item TVN_SELCHANGED\n");
  // Only a previous item that still has a record gets the closed image.
  if (previous && entryFor(previous)) setFolderImage(previous, false);
  if (!current) return;
  setFolderImage(current, true);
  // Set even for an item without a record, which then lists nothing.
  lastSelected_ = current;
  const FolderEntry* entry = entryFor(current);
  if (!entry) return;
  WaitCursor wait;
  browse_.currentFolder = entry->effectivePath();
  // Passing the item lets the file list remove its expand button when the folder holds no files.
  list_.listFolderFiles(browse_.currentFolder, current);
}

void FolderTree::regetFilesInDir() {
  const std::filesystem::path folder = browse_.currentFolder;
  // lastSelected_ may be null after a rebuild or a collapse, which listFolderFiles accepts.
  list_.listFolderFiles(folder, lastSelected_);
}

}  // namespace kestrel::ui
