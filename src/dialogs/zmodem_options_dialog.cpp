/*
 * Builds the ZMODEM options dialog over a copy of the caller's block. The two number fields and
 * two check boxes start from that copy. OK runs CheckZmodemFields on both texts, lists each
 * refused field in a red label, puts that field back to the copy's value and keeps the dialog
 * open. Only when both fields pass does StoreZmodemFields build the new block, which goes into the
 * copy and then through the reference to the caller before accept(). The window length field is
 * enabled only while "Off" is unchecked.
 */
#include "dialogs/zmodem_options_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/ok_button_row.h"
#include "settings/zmodem_option_rules.h"

#include <limits>

namespace kestrel::ui {
namespace {

// The longest window the sender can keep (it holds the length as a signed 32-bit count).
constexpr int32_t kMaxWindowLength = std::numeric_limits<int32_t>::max();

}  // namespace

ZmodemOptionsDialog::ZmodemOptionsDialog(ZmodemOptions& block, QWidget* parent)
    : QDialog(parent), target_(block), block_(block) {
  setWindowTitle(tr("ZMODEM options"));

  ackEdit_ = new QLineEdit(QString::number(block_.recvAckInterval));
  ackEdit_->setToolTip(tr("0: no interval, the sender streams each file without waiting"));
  notUseBox_ = new QCheckBox(tr("Off"));
  notUseBox_->setChecked(block_.sendWindowOff != 0);
  windowEdit_ = new QLineEdit(QString::number(block_.sendWindowLength));
  // Set here directly because QCheckBox::clicked fires only on user clicks, not on setChecked, so
  // notUseClicked does not run for the starting state.
  windowEdit_->setEnabled(block_.sendWindowOff == 0);
  escapeBox_ = new QCheckBox(tr("Escape all control characters"));
  escapeBox_->setChecked(block_.escapeAllControl != 0);
  okButton_ = new QPushButton(tr("OK"));
  okButton_->setDefault(true);
  for (QLineEdit* edit : {ackEdit_, windowEdit_}) {
    // Twelve characters leave room for the longest signed 32-bit number, which is eleven
    // characters with its minus sign.
    edit->setMaxLength(12);
    edit->setAlignment(Qt::AlignRight);
  }

  auto* group = new QGroupBox(tr("Acknowledgement interval"));
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(tr("When receiving")), 0, 0, 1, 3);
  grid->addWidget(new QLabel(tr("Length (bytes)")), 1, 0);
  grid->addWidget(ackEdit_, 1, 1);
  grid->addWidget(new QLabel(tr("(at most %1)").arg(maxRecvAckInterval)), 1, 2);
  grid->addWidget(new QLabel(tr("When sending (sliding window)")), 2, 0, 1, 2);
  grid->addWidget(notUseBox_, 2, 2);
  grid->addWidget(new QLabel(tr("Length (bytes)")), 3, 0);
  grid->addWidget(windowEdit_, 3, 1);
  grid->addWidget(new QLabel(tr("(at most %1)").arg(kMaxWindowLength)), 3, 2);
  grid->setColumnStretch(1, 1);
  // The options are not kept in the settings file: each start begins with the defaults.
  auto* forThisRun = new QLabel(tr("These options hold until Kestrelink ends."));
  forThisRun->setObjectName(QStringLiteral("forThisRun"));
  forThisRun->setWordWrap(true);
  forThisRun->setEnabled(false);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(escapeBox_);
  bottom->addStretch();
  bottom->addWidget(okButton_, 0, Qt::AlignBottom);
  bottom->addWidget(makeCancelButton(this), 0, Qt::AlignBottom);

  problem_ = new QLabel;
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #a00000"));
  problem_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(forThisRun);
  layout->addWidget(problem_);
  layout->addLayout(bottom);
  fitWindowTitle(this);

  connect(notUseBox_, &QCheckBox::clicked, this, &ZmodemOptionsDialog::notUseClicked);
  connect(okButton_, &QPushButton::clicked, this, &ZmodemOptionsDialog::okClicked);
}

void ZmodemOptionsDialog::notUseClicked() { windowEdit_->setEnabled(!notUseBox_->isChecked()); }

void ZmodemOptionsDialog::okClicked() {
  const ZmodemFieldCheck check =
      CheckZmodemFields(ackEdit_->text().toStdString(), windowEdit_->text().toStdString());
  // Each refused field shows the current value again, and the dialog says why; both
  // checks always run.
  QStringList why;
  // Neither check stops the other, so one OK reports every refused field at once instead of one
  // per press.
  if (!check.ackAccepted) {
    why << tr("The receive length must be a number from 0 (no interval: the sender streams) "
              "to %1; \"%2\" was refused.")
               .arg(maxRecvAckInterval)
               .arg(ackEdit_->text());
    // The value comes from block_, which still equals the caller's block because only a fully
    // accepted OK changes it.
    ackEdit_->setText(QString::number(block_.recvAckInterval));
  }
  if (!check.windowAccepted) {
    why << tr("The sliding window length must be a number from 0 to %1; \"%2\" was "
              "refused.")
               .arg(kMaxWindowLength)
               .arg(windowEdit_->text());
    windowEdit_->setText(QString::number(block_.sendWindowLength));
  }
  problem_->setText(why.join('\n'));
  // An empty list joins to empty text, so the label hides again on an OK after an earlier refusal.
  problem_->setVisible(!why.isEmpty());
  if (!check.accepted()) {
    (check.ackAccepted ? windowEdit_ : ackEdit_)->setFocus();
    return;
  }
  // The copy is updated first and then written through target_, so both hold the same accepted
  // block when the dialog closes.
  block_ = StoreZmodemFields(check, notUseBox_->isChecked(), escapeBox_->isChecked());
  target_ = block_;
  accept();
}

}  // namespace kestrel::ui
