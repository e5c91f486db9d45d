// "Kanji char code conversion (JP)": the partner's code for file names, whether text file
// contents are converted, the partner's code for text and this machine's code for text.
//
// The options are copied in when the dialog is built and written back only by OK. The
// two text codes can be chosen only while contents conversion is on.
// User-interface thread only.
#pragma once

#include <QDialog>

#include "settings/transfer_options.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace kestrel::ui {

class KanjiConversionDialog : public QDialog {
  Q_OBJECT

 public:
  // options: partnerNames, convertContents, partnerText and localText are written by OK.
  KanjiConversionDialog(TransferOptions& options, QWidget* parent = nullptr);

  // Each item's data is its code's name: "utf-8", "shift-jis" or "euc-jp".
  QComboBox* partnerNamesList() const { return namesList_; }      // control 1050
  QCheckBox* convertContentsBox() const { return contentsBox_; }  // control 1051
  QComboBox* partnerTextList() const { return partnerTextList_; }
  QComboBox* localTextList() const { return localTextList_; }
  QPushButton* okButton() const { return okButton_; }

 private:
  void okClicked();

  TransferOptions& options_;
  QComboBox* namesList_ = nullptr;
  QCheckBox* contentsBox_ = nullptr;
  QComboBox* partnerTextList_ = nullptr;
  QComboBox* localTextList_ = nullptr;
  QPushButton* okButton_ = nullptr;
};

}  // namespace kestrel::ui
