#include "dialogs/kanji_conversion_dialog.h"
#include "dialogs/ok_button_row.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrel::ui {

KanjiConversionDialog::KanjiConversionDialog(TransferOptions& options, QWidget* parent)
    : QDialog(parent), options_(options) {
  setWindowTitle(QStringLiteral("Kanji char code conversion (JP)"));

  namesBox_ = new QCheckBox(QStringLiteral(
      "相手先のファイル名の漢字\nコードを EUC( jp) とみなして\n変換する"));
  namesBox_->setChecked(options_.fileNamesEuc != 0);
  contentsBox_ = new QCheckBox(QStringLiteral("ファイルの内容を\n シフトJIS ⇔ EUC( jp) 変換する"));
  contentsBox_->setChecked(options_.convertContents != 0);
  QHBoxLayout* buttons = makeOkButtonRow(this, okButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("送受信での漢字コード変換の設定")));
  layout->addSpacing(4);
  layout->addWidget(namesBox_);
  layout->addWidget(contentsBox_);
  layout->addLayout(buttons);

  connect(okButton_, &QPushButton::clicked, this, &KanjiConversionDialog::okClicked);
}

void KanjiConversionDialog::okClicked() {
  options_.convertContents = contentsBox_->isChecked() ? 1 : 0;
  options_.fileNamesEuc = namesBox_->isChecked() ? 1 : 0;
  accept();
}

}  // namespace kestrel::ui
