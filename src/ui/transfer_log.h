// TransferLog: the main window's record of this run's transfers, newest last. Each
// transfer is a heading row (time, side, outcome) with one row per file under it: the
// name, the size, and what became of it (where a received file went, whether the
// partner took a sent one, or why it failed). "Open folder" shows the folder of the
// selected received file (or of the receive) in the desktop's file manager.
//
// User-interface thread only. Keeps the last kMaxTransfers transfers.
#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrel::ui {

class TransferLog : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxTransfers = 50;

  struct Row {
    QString name;
    qint64 size = -1;  // -1: not known
    QString result;    // "stored in ...", "sent", "failed: ..."
    bool ok = true;
    QString folder;  // host folder to open; empty: none
  };

  explicit TransferLog(QWidget* parent = nullptr);

  // Adds one transfer and shows it.
  void addTransfer(const QString& heading, bool ok, const std::vector<Row>& rows,
                   const QString& folder);

  // Narrow screens: no size column, so that the name keeps a share of the width and the
  // result its first words; what does not fit ends in "..." and is whole in the tool tip.
  void setCompact(bool compact);

  QTreeWidget* view() const { return view_; }
  QPushButton* openFolderButton() const { return openFolder_; }
  // Every row as "heading" or "  name | size | result", top to bottom (tests, screen readers).
  QStringList lines() const;

  // Opens a folder; the desktop's file manager unless replaced (tests).
  std::function<void(const QString& folder)> openFolder;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateButtons();
  QString selectedFolder() const;

  QTreeWidget* view_;
  QPushButton* openFolder_;
  QPushButton* clear_;
  bool compact_ = false;
};

}  // namespace kestrel::ui
