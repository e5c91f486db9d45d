/*
 * Shows a folder's files as a sortable three-column list and turns the selection into the next
 * send's list. listFolderFiles reads the folder through fs_ and keeps one FileEntry per file in
 * folderContents_; showFolderContents then rebuilds every row. Each row stores its index into
 * folderContents_, which hostPathOf and collectSelectedFiles use to reach the entry, so the rows
 * and folderContents_ must always be rebuilt together. Column widths are set on the first show,
 * and after that the name column follows resizes. Drops, double clicks and the context menu go out
 * through filesDropped, openWithDesktop and the actions the window supplies.
 */
#include "ui/file_list.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <numeric>

#include "engine/session_context.h"
#include "ui/browse_state.h"
#include "ui/display_texts.h"
#include "ui/gui_front_end.h"
#include "ui/ids.h"

namespace kestrel::ui {
namespace {

// Column 0 holds the index into folderContents_ under kRecordRole; every column holds its numeric
// sort key under kSortRole.
constexpr int kRecordRole = Qt::UserRole;
constexpr int kSortRole = Qt::UserRole + 1;  // per column: the value a click sorts by

// A row that sorts by its columns' values, not their texts.
class Row : public QTreeWidgetItem {
 public:
  // A row that is not yet in a tree compares by column 0. Column 0's key is the rank from
  // showFolderContents, so sorting by name repeats that case-insensitive order.
  bool operator<(const QTreeWidgetItem& other) const override {
    int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const qlonglong a = data(column, kSortRole).toLongLong(),
                    b = other.data(column, kSortRole).toLongLong();
    // Equal sizes or dates go in name order.
    return a != b ? a < b : data(0, kSortRole).toLongLong() < other.data(0, kSortRole).toLongLong();
  }
};

// The local files among dropped URLs.
QStringList localFiles(const QMimeData* mime) {
  // Only URLs naming existing regular files count, so a drag that carries only folders or remote
  // URLs is refused.
  QStringList files;
  if (!mime || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    QFileInfo info(url.toLocalFile());
    if (info.isFile()) files << info.absoluteFilePath();
  }
  return files;
}

bool endsWithLnk(const std::string& s) {
  // The name must be longer than the suffix, so a file named ".lnk" keeps its name.
  return s.size() > 4 && s.compare(s.size() - 4, 4, ".lnk") == 0;
}

}  // namespace

bool NameLess(const std::string& a, const std::string& b) {
  // Case-insensitive first, then bytewise, so that names differing only in case still keep a fixed
  // order: "Abc" comes before "abc".
  int c = QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive);
  return c != 0 ? c < 0 : a < b;
}

FileList::FileList(BrowseState& browse, const FileSystem& fs, FrontEnd& frontEnd, QWidget* parent)
    : QTreeWidget(parent), browse_(browse), fs_(fs), frontEnd_(frontEnd) {
  // A report view: rows without tree decoration, several may be selected.
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setIconSize(QSize(16, 16));
  setColumnCount(3);
  setHeaderLabels({tr("Name"), tr("Size"), tr("Date")});
  headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  header()->setStretchLastSection(false);
  header()->setSectionsClickable(true);
  setSortingEnabled(true);
  sortByColumn(0, Qt::AscendingOrder);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  viewport()->setAcceptDrops(true);
  // A public function member that callers can replace; the default passes the path to the desktop
  // as a local-file URL.
  openWithDesktop = [](const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  };
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
    // An empty path, which means no row or a record out of range, opens nothing.
    QString path = hostPathOf(row);
    if (!path.isEmpty() && openWithDesktop) openWithDesktop(path);
  });
}

void FileList::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  // The widths are first set in showEvent; until then a resize leaves them alone.
  if (columnsSized_) fillWidth();
}

void FileList::fillWidth() {
  // The name column takes what the pane has beyond the others; they keep their width.
  int others = columnWidth(1) + columnWidth(2);
  // A 600-pixel viewport with a 120-pixel size column and a 150-pixel date column gives the name
  // 330 pixels; it never goes below 80.
  setColumnWidth(0, std::max(80, viewport()->width() - others));
}

QString FileList::hostPathOf(QTreeWidgetItem* row) const {
  if (!row) return QString();
  int record = row->data(0, kRecordRole).toInt();
  // A record index outside folderContents_ gives an empty path instead of an element.
  if (record < 0 || record >= static_cast<int>(folderContents_.size())) return QString();
  return QString::fromStdString(folderContents_[record].effectivePath().string());
}

QMenu* FileList::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  // The menu acts on the current row only when that row is also selected; otherwise Open and Show
  // in folder are disabled.
  QTreeWidgetItem* row = currentItem() && currentItem()->isSelected() ? currentItem() : nullptr;
  const QString path = hostPathOf(row);
  if (sendAction) menu->addAction(sendAction);
  // The path is captured by value when the menu is built, so the actions use the row as it was
  // when the menu opened.
  QAction* open = menu->addAction(tr("Open"), this, [this, path] {
    if (openWithDesktop) openWithDesktop(path);
  });
  open->setObjectName("openFile");
  open->setEnabled(!path.isEmpty());
  QAction* show = menu->addAction(tr("Show in folder"), this, [this, path] {
    // Opens the folder that contains the file, not the file itself.
    if (openWithDesktop) openWithDesktop(QFileInfo(path).absolutePath());
  });
  show->setObjectName("showInFolder");
  show->setEnabled(!path.isEmpty());
  menu->addSeparator();
  if (refreshAction) menu->addAction(refreshAction);
  return menu;
}

void FileList::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu(this);
  // popup returns at once, so the menu deletes itself on closing instead of staying under the list
  // until the list goes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void FileList::dragEnterEvent(QDragEnterEvent* event) {
  // Accepted only when at least one local file is carried; dragMoveEvent repeats the same test as
  // the drag moves.
  if (localFiles(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void FileList::dragMoveEvent(QDragMoveEvent* event) {
  if (localFiles(event->mimeData()).isEmpty()) event->ignore();
  else event->acceptProposedAction();
}

void FileList::dropEvent(QDropEvent* event) {
  QStringList files = localFiles(event->mimeData());
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The paths are absolute, from QFileInfo.
  emit filesDropped(files);
}

void FileList::initialUpdate() {
  int w = viewport()->width();
  // 40% and 20% of the viewport: 500 pixels gives 200 and 100. fillWidth then replaces the name
  // width.
  setColumnWidth(0, w * 40 / 100);
  setColumnWidth(1, w * 20 / 100);
  // 140 pixels held the date in the original face; a larger font gets what it needs.
  const int dateWidth =
      fontMetrics().horizontalAdvance("0000/00/00 00:00:00") + 2 * fontMetrics().averageCharWidth();
  // The sample date plus two average character widths of padding, but never less than 140.
  setColumnWidth(2, std::max(140, dateWidth));
}

void FileList::showEvent(QShowEvent* event) {
  QTreeWidget::showEvent(event);
  // The columns follow the width the pane has when it first appears.
  if (!columnsSized_) {
    // The flag is set before sizing, so every later resize goes through fillWidth.
    columnsSized_ = true;
    initialUpdate();
    fillWidth();
  }
}

void FileList::listFolderFiles(const std::filesystem::path& path, QTreeWidgetItem* treeItem) {
  // Cleared first, so after a listing error the list shows empty once the error is reported.
  folderContents_.clear();
  std::error_code error;
  const std::vector<FolderItem> found = fs_.listFolder(path, error);
  if (error) {
    ShowFolderError(frontEnd_, error, path);
  } else if (found.empty()) {
    // An empty folder removes its tree item's expand indicator; treeItem may be null.
    if (treeItem) treeItem->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
  } else {
    for (const FolderItem& f : found) {
      if (f.status.kind == EntryKind::Folder) continue;  // folders and links to folders: the tree's
      FileEntry entry;
      // Entries that fillFileEntry refuses, such as links that lead nowhere or to folders, are
      // left out.
      if (fillFileEntry(f, path / f.name, entry)) folderContents_.push_back(std::move(entry));
    }
  }
  showFolderContents();
}

bool FileList::fillFileEntry(const FolderItem& found, const std::filesystem::path& fullPath,
                             FileEntry& entry) const {
  // Reset, so that no field from an earlier entry carries over.
  entry = FileEntry{};
  entry.name = found.name;
  entry.path = fullPath;
  uint64_t size = found.status.size;
  FileTimePoint written = found.status.lastWrite;
  if (found.isLink) {
    // A link to a file is listed under its own name with its target's size and date,
    // and sent as the target. A link that leads nowhere (or outside the root) is not
    // listed.
    const std::filesystem::path target = fs_.resolveLink(fullPath);
    if (target.empty()) return false;
    std::error_code error;
    const FileStatus status = fs_.status(target, error);
    if (error || status.kind == EntryKind::Folder) return false;
    entry.flags |= entryflag::IsShortcut | entryflag::ShortcutToFile;
    // "notes.txt.lnk" is listed as "notes.txt".
    if (endsWithLnk(entry.name)) entry.name.resize(entry.name.size() - 4);
    entry.targetPath = target;
    entry.targetName = target.filename().string();
    size = status.size;
    written = status.lastWrite;
  }
  entry.size = size;
  entry.lastWrite = written;
  // The texts are made once here, so rebuilding the rows does not format them again.
  entry.sizeText = FileSizeText(entry.size);
  entry.dateText = FileDateText(entry.lastWrite);
  return true;
}

void FileList::showFolderContents() {
  clear();
  // Sort keys made once per row, not once per comparison.
  std::vector<QString> keys;
  keys.reserve(folderContents_.size());
  for (const FileEntry& e : folderContents_) keys.push_back(QString::fromUtf8(e.name));
  std::vector<int> order(folderContents_.size());
  std::iota(order.begin(), order.end(), 0);
  // The bytewise tie-break gives the same order as NameLess, and each position in order becomes a
  // row's name rank.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    int c = keys[a].compare(keys[b], Qt::CaseInsensitive);
    return c != 0 ? c < 0 : folderContents_[a].name < folderContents_[b].name;
  });
  static const QIcon fileIcon(":/images/file.png");
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<int>(order.size()));
  qlonglong rank = 0;
  for (int i : order) {
    const FileEntry& e = folderContents_[i];
    auto* row = new Row;
    row->setData(0, kSortRole, rank++);
    row->setData(1, kSortRole, static_cast<qlonglong>(e.size));
    // The raw tick count of the file time; only its order matters.
    row->setData(2, kSortRole, static_cast<qlonglong>(e.lastWrite.time_since_epoch().count()));
    row->setText(0, keys[i]);
    row->setIcon(0, fileIcon);
    row->setText(1, QString::fromStdString(e.sizeText));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(2, QString::fromStdString(e.dateText));
    // The index into folderContents_, not the row's position, because sorting moves the rows.
    row->setData(0, kRecordRole, i);
    rows.append(row);
  }
  // Sorting is still enabled, so the view re-sorts the added rows by its current column.
  addTopLevelItems(rows);
}

bool FileList::collectSelectedFiles() {
  // Rebuilt from scratch each time, with copies of the entries. It returns false when no selected
  // row maps to an entry.
  browse_.sendList.clear();
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = topLevelItem(i);
    if (!row->isSelected()) continue;
    int record = row->data(0, kRecordRole).toInt();
    if (record >= 0 && record < static_cast<int>(folderContents_.size()))
      browse_.sendList.push_back(folderContents_[record]);
  }
  return !browse_.sendList.empty();
}

bool FileList::selectAllFiles() {
  // Focus first, so the selection shows as active; the result is always true.
  setFocus();
  selectAll();
  return true;
}

}  // namespace kestrel::ui
