// AutoReceiveQuestion: asked before a receive the partner started (a sender appeared on
// the idle line) is answered: "The partner wants to send files. Receive them into
// FOLDER?", with "Don't ask again for this port". Nothing is written before the user
// says yes; a no cancels the partner's session.
//
// Modal over the main window. UI thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrel::ui {

class AutoReceiveQuestion : public QDialog {
  Q_OBJECT

 public:
  // folder: where the files would go, as the user reads it; port: the device, named in
  // the check box.
  AutoReceiveQuestion(const QString& folder, const QString& port, QWidget* parent);

  // Accepted: receive; rejected (also Escape and the close button): refuse.
  bool dontAskAgain() const;

  QPushButton* receiveButton() const { return receive_; }
  QPushButton* refuseButton() const { return refuse_; }
  QCheckBox* dontAskAgainBox() const { return dontAsk_; }
  QString questionText() const;

 private:
  QLabel* text_;
  QCheckBox* dontAsk_;
  QPushButton* receive_;
  QPushButton* refuse_;
};

}  // namespace kestrel::ui
