/*
 * Builds the kanji conversion dialog from the transfer options: three code lists whose items carry
 * their code's name as data, each preselected from the current option, and a checkbox that turns
 * the two text-code lists on and off. OK reads each list's data back through parseCode, writes the
 * four options together and accepts. Cancel leaves the options as they were.
 */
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
  QString text;
};

// A list of codes, each item's data the code's name ("utf-8", ...), the one `current`
// stands for chosen.
QComboBox* makeCodeList(std::initializer_list<CodeItem> items, KanjiCode current) {
  // Adding the first item to an empty QComboBox makes it current. So when no item matches
  // `current`, the first item stays chosen; when several match, the last one wins.
  auto* list = new QComboBox;
  for (const CodeItem& item : items) {
    list->addItem(item.text, QString::fromLatin1(kanjiCodeName(item.code)));
    if (item.code == current) list->setCurrentIndex(list->count() - 1);
  }
  return list;
}

template <class Code>
Code chosenCode(const QComboBox* list) {
  // Utf8 is the starting value that parseCode is handed to fill from the chosen item's data
  // string.
  Code code = Code::Utf8;
  parseCode(list->currentData().toString().toStdString(), code);
  return code;
}

}  // namespace

KanjiConversionDialog::KanjiConversionDialog(TransferOptions& options, QWidget* parent)
    : QDialog(parent), options_(options) {
  setWindowTitle(tr("Kanji char code conversion (JP)"));

  // The partner-names list puts UTF-8 first with a "no conversion" label. The partner-text list
  // starts with EUC, and the local-text list offers only UTF-8 and Shift JIS.
  const QString utf8 = QStringLiteral("UTF-8"), shiftJis = tr("Shift JIS"), eucJp = tr("EUC (jp)");
  namesList_ =
      makeCodeList({{Utf8, tr("UTF-8 (no conversion)")}, {ShiftJis, shiftJis}, {EucJp, eucJp}},
                   kanjiCodeOf(options_.partnerNames));
  contentsBox_ = new QCheckBox(tr("Convert the contents of text files"));
  contentsBox_->setChecked(options_.convertContents != 0);
  partnerTextList_ = makeCodeList({{EucJp, eucJp}, {ShiftJis, shiftJis}, {Utf8, utf8}},
                                  kanjiCodeOf(options_.partnerText));
  localTextList_ =
      makeCodeList({{Utf8, utf8}, {ShiftJis, shiftJis}}, kanjiCodeOf(options_.localText));
  auto enableTextCodes = [this] {
    partnerTextList_->setEnabled(contentsBox_->isChecked());
    localTextList_->setEnabled(contentsBox_->isChecked());
  };
  // Run once now so that the lists' enabled state matches the stored convertContents, then again
  // on every toggle.
  enableTextCodes();
  connect(contentsBox_, &QCheckBox::toggled, this, enableTextCodes);
  // Made after setWindowTitle, because makeOkButtonRow fits the dialog's width to the title.
  QHBoxLayout* buttons = makeOkButtonRow(this, okButton_);

  // Each list under its label, so that the dialog fits a narrow screen.
  auto* layout = new QVBoxLayout(this);
  auto addLabelled = [layout](const QString& label, QWidget* list) {
    auto* text = new QLabel(label);
    // The buddy lets the label's mnemonic move focus to its list.
    text->setBuddy(list);
    layout->addWidget(text);
    layout->addWidget(list);
  };
  layout->addWidget(new QLabel(tr("Kanji code conversion when sending and receiving")));
  layout->addSpacing(4);
  addLabelled(tr("Kanji code of the partner's file names"), namesList_);
  layout->addSpacing(4);
  layout->addWidget(contentsBox_);
  addLabelled(tr("Kanji code of text at the partner"), partnerTextList_);
  addLabelled(tr("Kanji code of text on this computer"), localTextList_);
  layout->addLayout(buttons);

  connect(okButton_, &QPushButton::clicked, this, &KanjiConversionDialog::okClicked);
}

void KanjiConversionDialog::okClicked() {
  // All four fields are written only here, so Cancel or Escape changes none of them;
  // convertContents is stored as 1 or 0.
  options_.partnerNames = chosenCode<NameCode>(namesList_);
  options_.convertContents = contentsBox_->isChecked() ? 1 : 0;
  options_.partnerText = chosenCode<TextCode>(partnerTextList_);
  options_.localText = chosenCode<TextCode>(localTextList_);
  accept();
}

}  // namespace kestrel::ui
