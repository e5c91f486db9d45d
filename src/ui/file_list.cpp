#include "ui/file_list.h"

#include <QApplication>
#include <QHeaderView>

#include <algorithm>
#include <numeric>

#include "engine/session_context.h"
#include "ui/display_texts.h"
#include "ui/gui_front_end.h"
#include "ui/ids.h"

namespace kestrel::ui {
namespace {

constexpr int kRecordRole = Qt::UserRole;

std::string folderPrefix(const std::string& path) {
  return !path.empty() && path.back() == '\\' ? path : path + "\\";
}

bool endsWithLnk(const std::string& s) {
  return s.size() > 4 && s.compare(s.size() - 4, 4, ".lnk") == 0;
}

}  // namespace

bool NameLess(const std::string& a, const std::string& b) {
  int c = QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive);
  return c != 0 ? c < 0 : a < b;
}

FileList::FileList(SessionContext& session, const FileSystem& fs, FrontEnd& frontEnd, QWidget* parent)
    : QTreeWidget(parent), session_(session), fs_(fs), frontEnd_(frontEnd) {
  // A report view: rows without tree decoration, several may be selected.
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setIconSize(QSize(16, 16));
  setColumnCount(3);
  setHeaderLabels({"   Name", "Size ", "  Date"});
  headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  header()->setStretchLastSection(false);
}

void FileList::initialUpdate() {
  int w = viewport()->width();
  setColumnWidth(0, w * 40 / 100);
  setColumnWidth(1, w * 20 / 100);
  // 140 pixels held the date in the original face; a larger font gets what it needs.
  const int dateWidth = fontMetrics().horizontalAdvance("0000/00/00 00:00:00") + 2 * fontMetrics().averageCharWidth();
  setColumnWidth(2, std::max(140, dateWidth));
}

void FileList::showEvent(QShowEvent* event) {
  QTreeWidget::showEvent(event);
  // The columns follow the width the pane has when it first appears.
  if (!columnsSized_) {
    columnsSized_ = true;
    initialUpdate();
  }
}

void FileList::listFolderFiles(const std::string& path, QTreeWidgetItem* treeItem) {
  folderContents_.clear();
  std::vector<FindData> found;
  if (!fs_.listFolder(path, found)) {
    int err = lastError();
    if (err == kErrorNoMoreFiles) {
      if (treeItem) treeItem->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    } else {
      ShowFileSystemError(frontEnd_, kErrorLineListFolder, err);
    }
  } else {
    const std::string prefix = folderPrefix(path);
    for (const FindData& f : found) {
      if (f.attributes & kAttrDirectory) continue;  // folders and links to folders: the tree's
      FileEntry entry;
      if (fillFileEntry(f, prefix + f.name, entry)) folderContents_.push_back(std::move(entry));
    }
  }
  showFolderContents();
}

bool FileList::fillFileEntry(const FindData& found, const std::string& fullPath, FileEntry& entry) const {
  entry = FileEntry{};
  entry.name = found.name;
  entry.path = fullPath;
  uint64_t size = found.size;
  FileTime written = found.lastWriteTime;
  if (found.isLink) {
    // A link to a file is listed under its own name with its target's size and date,
    // and sent as the target. A link that leads nowhere (or outside the root) is not
    // listed.
    std::string target;
    if (!fs_.resolveLink(fullPath, target)) return false;
    uint32_t attributes = fs_.getAttributes(target);
    if (attributes == kAttrInvalid || (attributes & kAttrDirectory)) return false;
    entry.flags |= entryflag::IsShortcut | entryflag::ShortcutToFile;
    if (endsWithLnk(entry.name)) entry.name.resize(entry.name.size() - 4);
    entry.targetPath = target;
    size_t slash = target.rfind('\\');
    entry.targetName = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!fs_.getLastWriteTime(target, written)) return false;
    // listFolder reports a link's size as its target's.
  }
  entry.sizeHigh = static_cast<uint32_t>(size >> 32);
  entry.sizeLow = static_cast<uint32_t>(size);
  entry.lastWriteTime = unixFromFileTime(written);
  entry.sizeText = FileSizeText(entry.sizeLow);
  entry.dateText = FileDateText(entry.lastWriteTime);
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
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    int c = keys[a].compare(keys[b], Qt::CaseInsensitive);
    return c != 0 ? c < 0 : folderContents_[a].name < folderContents_[b].name;
  });
  static const QIcon fileIcon(":/images/file.png");
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<int>(order.size()));
  for (int i : order) {
    const FileEntry& e = folderContents_[i];
    auto* row = new QTreeWidgetItem;
    row->setText(0, keys[i]);
    row->setIcon(0, fileIcon);
    row->setText(1, QString::fromStdString(e.sizeText));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(2, QString::fromStdString(e.dateText));
    row->setData(0, kRecordRole, i);
    rows.append(row);
  }
  addTopLevelItems(rows);
}

bool FileList::collectSelectedFiles() {
  session_.SendList.clear();
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = topLevelItem(i);
    if (!row->isSelected()) continue;
    int record = row->data(0, kRecordRole).toInt();
    if (record >= 0 && record < static_cast<int>(folderContents_.size()))
      session_.SendList.push_back(folderContents_[record]);
  }
  return !session_.SendList.empty();
}

bool FileList::selectAllFiles() {
  setFocus();
  selectAll();
  return true;
}

}  // namespace kestrel::ui
