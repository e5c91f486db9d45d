// CommandRow: the one-row form at the top of the small layout: the Receive button, the
// file-type selector and the Send button, standing in for the large layout's command
// bar. Its buttons trigger the window's Receive and Send actions, posted to the event
// loop. UI thread only.
#pragma once

#include <QWidget>

class QAction;
class QComboBox;
class QToolButton;

namespace kestrel::ui {

// The small layout's command row above the tree (formerly KmPalmView).
class CommandRow : public QWidget {
  Q_OBJECT

 public:
  // receive and send: the window's actions the buttons trigger (they outlive the row).
  CommandRow(QAction* receive, QAction* send, QWidget* parent = nullptr);
  // Fills the selector with the three file types and selects the first.
  void initialUpdate();

  QComboBox* fileTypeList() const { return fileType_; }
  QToolButton* receiveButton() const { return receive_; }
  QToolButton* sendButton() const { return send_; }

 private:
  QToolButton* receive_;
  QComboBox* fileType_;
  QToolButton* send_;
};

}  // namespace kestrel::ui
