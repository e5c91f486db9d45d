// "ZMODEM options": the receive acknowledgement interval, the sliding window for
// sending ("not use" or its length) and escaping of all control characters.
//
// The dialog works on its own copy of the four-value ZMODEM block, taken when it is
// built; OK checks both number fields and, when both are good, writes the whole block
// back. A refused field gets the current value back and the dialog stays open. Closing
// the dialog any other way leaves the options untouched. User-interface thread only.
#pragma once

#include <QDialog>

#include "settings/transfer_options.h"

class QCheckBox;
class QLineEdit;
class QLabel;
class QPushButton;

namespace kestrel::ui {

class ZmodemOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  // block: the options' ZMODEM block; written only by OK.
  ZmodemOptionsDialog(ZmodemOptions& block, QWidget* parent = nullptr);

  QLineEdit* ackIntervalEdit() const { return ackEdit_; }      // control 1028
  QCheckBox* windowNotUsedBox() const { return notUseBox_; }   // control 1029
  QLineEdit* windowLengthEdit() const { return windowEdit_; }  // control 1030
  QCheckBox* escapeAllBox() const { return escapeBox_; }       // control 1032
  QPushButton* okButton() const { return okButton_; }          // control 1031
  // Why OK refused a value; hidden while nothing was refused.
  QLabel* problemLabel() const { return problem_; }

 private:
  void notUseClicked();
  void okClicked();

  ZmodemOptions& target_;
  ZmodemOptions block_;  // the dialog's copy
  QLineEdit* ackEdit_ = nullptr;
  QCheckBox* notUseBox_ = nullptr;
  QLineEdit* windowEdit_ = nullptr;
  QCheckBox* escapeBox_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace kestrel::ui
