/*
 * Shows the transfers of a run as a two-level tree: addTransfer puts one bold heading item per
 * transfer with one child item per file, and drops the oldest headings once kMaxTransfers is
 * reached. Every item stores a host folder under kFolderRole. selectedFolder reads that folder
 * from the current item, both for the Open folder button and for a double-click. updateButtons
 * keeps the two buttons in step after each selection change, addition and clear. Compact mode
 * hides the Size column and resizes the name column to a share of the viewport on every resize.
 */
#include "ui/transfer_log.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/display_texts.h"

namespace kestrel::ui {
namespace {

// Item data role that holds the row's host folder; an empty string there means the row has nothing
// to open and disables Open folder.
constexpr int kFolderRole = Qt::UserRole;

}  // namespace

TransferLog::TransferLog(QWidget* parent) : QWidget(parent) {
  setObjectName("transferLog");
  // The default opener passes the folder to the desktop as a local-file URL; both handlers below
  // check that this std::function is set before calling it.
  openFolder = [](const QString& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  };

  view_ = new QTreeWidget(this);
  view_->setObjectName("transferLogView");
  view_->setColumnCount(3);
  view_->setHeaderLabels({tr("File"), tr("Size"), tr("Result")});
  view_->setRootIsDecorated(true);
  view_->setUniformRowHeights(true);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->header()->setStretchLastSection(true);
  // The name column is resizable by the user and starts at 180 px; Result, the last section,
  // stretches to take the rest.
  view_->header()->setSectionResizeMode(0, QHeaderView::Interactive);
  view_->setColumnWidth(0, 180);
  view_->setColumnWidth(1, 80);

  openFolder_ = new QPushButton(tr("Open folder"), this);
  openFolder_->setObjectName("openFolderButton");
  clear_ = new QPushButton(tr("Clear"), this);
  clear_->setObjectName("clearLogButton");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(openFolder_);
  buttons->addWidget(clear_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  layout->addWidget(view_);
  layout->addLayout(buttons);

  connect(view_, &QTreeWidget::itemSelectionChanged, this, &TransferLog::updateButtons);
  connect(openFolder_, &QPushButton::clicked, this, [this] {
    QString folder = selectedFolder();
    if (!folder.isEmpty() && openFolder) openFolder(folder);
  });
  // A double-click acts on the current item, as the button does, not on the item the signal
  // carries.
  connect(view_, &QTreeWidget::itemDoubleClicked, this, [this] {
    QString folder = selectedFolder();
    if (!folder.isEmpty() && openFolder) openFolder(folder);
  });
  connect(clear_, &QPushButton::clicked, this, [this] {
    // Clearing leaves no current item, so updateButtons disables both buttons.
    view_->clear();
    updateButtons();
  });
  // The log starts empty with nothing selected, so both buttons start disabled.
  updateButtons();
}

// Before adding, deletes headings from index 0, the oldest, until fewer than kMaxTransfers remain;
// with 50 already shown, the 51st transfer first deletes the first one, so at most 50 are kept.
void TransferLog::addTransfer(const QString& heading, bool ok, const std::vector<Row>& rows,
                              const QString& folder) {
  while (view_->topLevelItemCount() >= kMaxTransfers) delete view_->takeTopLevelItem(0);
  auto* top = new QTreeWidgetItem(view_, {heading});
  top->setFirstColumnSpanned(true);
  top->setToolTip(0, heading);
  // The heading carries the transfer's own folder, so a current heading with an empty folder
  // leaves Open folder disabled.
  top->setData(0, kFolderRole, folder);
  QFont bold = top->font(0);
  bold.setBold(true);
  top->setFont(0, bold);
  if (!ok) top->setForeground(0, QBrush(Qt::darkRed));
  for (const Row& r : rows) {
    // A size of -1 (not known) leaves the Size cell blank; any other size is shown in grouped
    // digits.
    auto* item = new QTreeWidgetItem(
        top, {r.name, r.size >= 0 ? QString::fromStdString(GroupedNumber(r.size)) : QString(),
              r.result});
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setData(0, kFolderRole, r.folder);
    item->setToolTip(0, r.name);
    item->setToolTip(2, r.result);
    // For a failed file only the Result cell turns dark red; a failed transfer colours its heading
    // instead.
    if (!r.ok) item->setForeground(2, QBrush(Qt::darkRed));
  }
  top->setExpanded(true);
  // Making the new heading current lets Open folder reflect its folder; the view then scrolls to
  // the last file row, or to the heading when there are no rows.
  view_->setCurrentItem(top);
  view_->scrollToItem(rows.empty() ? top : top->child(top->childCount() - 1));
  // Clear becomes enabled now that at least one transfer is shown.
  updateButtons();
}

void TransferLog::setCompact(bool compact) {
  compact_ = compact;
  view_->setColumnHidden(1, compact);
  // The name column gets two fifths of the viewport with a 60 px floor: a 500 px viewport gives
  // 200 px, a 120 px viewport gives 60 px.
  if (compact) view_->setColumnWidth(0, std::max(60, view_->viewport()->width() * 2 / 5));
}

void TransferLog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps that share on every resize while compact; leaving compact mode keeps the last width set.
  if (compact_) view_->setColumnWidth(0, std::max(60, view_->viewport()->width() * 2 / 5));
}

QString TransferLog::selectedFolder() const {
  QTreeWidgetItem* item = view_->currentItem();
  // With no current item the result is empty, which reads as no folder.
  return item ? item->data(0, kFolderRole).toString() : QString();
}

void TransferLog::updateButtons() {
  openFolder_->setEnabled(!selectedFolder().isEmpty());
  clear_->setEnabled(view_->topLevelItemCount() > 0);
}

// An unknown size appears as an empty field between the two separators.
QStringList TransferLog::lines() const {
  QStringList out;
  for (int i = 0; i < view_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = view_->topLevelItem(i);
    out << top->text(0);
    for (int j = 0; j < top->childCount(); ++j) {
      QTreeWidgetItem* c = top->child(j);
      out << "  " + c->text(0) + " | " + c->text(1) + " | " + c->text(2);
    }
  }
  return out;
}

}  // namespace kestrel::ui
