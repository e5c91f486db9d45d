#include "dialogs/kanji_conversion_dialog.h"
#include "dialogs/ok_button_row.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrel::ui {

namespace {

struct CodeItem {
  KanjiCode code;
  const char* text;
};

// A list of codes, each item's data the code's name ("utf-8", ...), the one `current`
// stands for chosen.
QComboBox* makeCodeList(std::initializer_list<CodeItem> items, KanjiCode current) {
  auto* list = new QComboBox;
  for (const CodeItem& item : items) {
    list->addItem(QString::fromUtf8(item.text), QString::fromLatin1(kanjiCodeName(item.code)));
    if (item.code == current) list->setCurrentIndex(list->count() - 1);
  }
  return list;
}

template <class Code>
Code chosenCode(const QComboBox* list) {
  Code code = Code::Utf8;
  parseCode(list->currentData().toString().toStdString(), code);
  return code;
}

}  // namespace

KanjiConversionDialog::KanjiConversionDialog(TransferOptions& options, QWidget* parent)
    : QDialog(parent), options_(options) {
  setWindowTitle(QStringLiteral("Kanji char code conversion (JP)"));

  namesList_ =
      makeCodeList({{Utf8, "UTF-8 (変換しない)"}, {ShiftJis, "シフトJIS"}, {EucJp, "EUC( jp)"}},
                   kanjiCodeOf(options_.partnerNames));
  contentsBox_ = new QCheckBox(QStringLiteral("ファイルの内容を変換する"));
  contentsBox_->setChecked(options_.convertContents != 0);
  partnerTextList_ = makeCodeList({{EucJp, "EUC( jp)"}, {ShiftJis, "シフトJIS"}, {Utf8, "UTF-8"}},
                                  kanjiCodeOf(options_.partnerText));
  localTextList_ =
      makeCodeList({{Utf8, "UTF-8"}, {ShiftJis, "シフトJIS"}}, kanjiCodeOf(options_.localText));
  auto enableTextCodes = [this] {
    partnerTextList_->setEnabled(contentsBox_->isChecked());
    localTextList_->setEnabled(contentsBox_->isChecked());
  };
  enableTextCodes();
  connect(contentsBox_, &QCheckBox::toggled, this, enableTextCodes);
  QHBoxLayout* buttons = makeOkButtonRow(this, okButton_);

  // Each list under its label, so that the dialog fits a narrow screen.
  auto* layout = new QVBoxLayout(this);
  auto addLabelled = [layout](const char* label, QWidget* list) {
    auto* text = new QLabel(QString::fromUtf8(label));
    text->setBuddy(list);
    layout->addWidget(text);
    layout->addWidget(list);
  };
  layout->addWidget(new QLabel(QStringLiteral("送受信での漢字コード変換の設定")));
  layout->addSpacing(4);
  addLabelled("相手先のファイル名の漢字コード", namesList_);
  layout->addSpacing(4);
  layout->addWidget(contentsBox_);
  addLabelled(" 相手先の漢字コード", partnerTextList_);
  addLabelled(" このマシンの漢字コード", localTextList_);
  layout->addLayout(buttons);

  connect(okButton_, &QPushButton::clicked, this, &KanjiConversionDialog::okClicked);
}

void KanjiConversionDialog::okClicked() {
  options_.partnerNames = chosenCode<NameCode>(namesList_);
  options_.convertContents = contentsBox_->isChecked() ? 1 : 0;
  options_.partnerText = chosenCode<TextCode>(partnerTextList_);
  options_.localText = chosenCode<TextCode>(localTextList_);
  accept();
}

}  // namespace kestrel::ui
