// KmPalmView: the one-row form at the top of the small layout: the Receive button, the
// file-type selector and the Send button, standing in for the large layout's command
// bar. The buttons only post their commands to the main window. UI thread only.
#pragma once

#include <QWidget>

class QComboBox;
class QToolButton;

namespace kestrel::ui {

class KmPalmView : public QWidget {
  Q_OBJECT

 public:
  explicit KmPalmView(QWidget* parent = nullptr);
  // Fills the selector with the three file types and selects the first.
  void InitialUpdate();

  QComboBox* fileTypeList() const { return fileType_; }
  QToolButton* receiveButton() const { return receive_; }
  QToolButton* sendButton() const { return send_; }

 signals:
  // A command for the main window, delivered as a posted (queued) call.
  void commandPosted(int command);

 private:
  QToolButton* receive_;
  QComboBox* fileType_;
  QToolButton* send_;
};

}  // namespace kestrel::ui
