// "Kanji char code conversion (JP)": whether the partner's file names are EUC-JP, and
// whether text file contents are converted between Shift-JIS and EUC-JP.
//
// The two flags are copied in when the dialog is built and written back only by OK.
// User-interface thread only.
#pragma once

#include <QDialog>

#include "settings/transfer_options.h"

class QCheckBox;
class QPushButton;

namespace kestrel::ui {

class KanjiConversionDialog : public QDialog {
  Q_OBJECT

 public:
  // options: fileNamesEuc and convertContents are written by OK.
  KanjiConversionDialog(TransferOptions& options, QWidget* parent = nullptr);

  QCheckBox* fileNamesEucBox() const { return namesBox_; }        // control 1050
  QCheckBox* convertContentsBox() const { return contentsBox_; }  // control 1051
  QPushButton* okButton() const { return okButton_; }

 private:
  void okClicked();

  TransferOptions& options_;
  QCheckBox* namesBox_ = nullptr;
  QCheckBox* contentsBox_ = nullptr;
  QPushButton* okButton_ = nullptr;
};

}  // namespace kestrel::ui
