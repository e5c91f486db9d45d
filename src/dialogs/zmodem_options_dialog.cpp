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

namespace kestrel::ui {

ZmodemOptionsDialog::ZmodemOptionsDialog(ZmodemOptions& block, QWidget* parent)
    : QDialog(parent), target_(block), block_(block) {
  setWindowTitle(QStringLiteral("ZMODEM options"));

  ackEdit_ = new QLineEdit(QString::number(block_.recvAckInterval));
  ackEdit_->setToolTip(
      QStringLiteral("0: no interval, the sender streams each file without waiting"));
  notUseBox_ = new QCheckBox(QStringLiteral("not use"));
  notUseBox_->setChecked(block_.sendWindowOff != 0);
  windowEdit_ = new QLineEdit(QString::number(block_.sendWindowLength));
  windowEdit_->setEnabled(block_.sendWindowOff == 0);
  escapeBox_ = new QCheckBox(QStringLiteral("Escape all control\ncharacters"));
  escapeBox_->setChecked(block_.escapeAllControl != 0);
  okButton_ = new QPushButton(QStringLiteral("OK"));
  okButton_->setDefault(true);
  for (QLineEdit* edit : {ackEdit_, windowEdit_}) {
    edit->setMaxLength(12);
    edit->setAlignment(Qt::AlignRight);
  }

  auto* group = new QGroupBox(QStringLiteral("Acknowledgement interval"));
  auto* grid = new QGridLayout(group);
  grid->addWidget(new QLabel(tr("When receiving")), 0, 0, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("Length (bytes)")), 1, 0);
  grid->addWidget(ackEdit_, 1, 1);
  auto* maxNote = new QHBoxLayout;
  maxNote->setSpacing(2);
  maxNote->addWidget(new QLabel(QStringLiteral("(max :")));
  maxNote->addWidget(new QLabel(QString::number(maxRecvAckInterval) + QStringLiteral(")")));
  grid->addLayout(maxNote, 1, 2);
  auto* sendHeading = new QHBoxLayout;
  sendHeading->addWidget(new QLabel(QStringLiteral("[Send]")));
  sendHeading->addWidget(new QLabel(QStringLiteral("(Sliding window)")));
  sendHeading->addStretch();
  grid->addLayout(sendHeading, 2, 0, 1, 2);
  grid->addWidget(notUseBox_, 2, 2);
  grid->addWidget(new QLabel(QStringLiteral("Length (bytes)")), 3, 0);
  grid->addWidget(windowEdit_, 3, 1);
  grid->setColumnStretch(1, 1);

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
  if (!check.ackAccepted) {
    why << QStringLiteral(
               "The receive length must be a number from 0 (no interval: the sender streams) "
               "to %1; \"%2\" was refused.")
               .arg(maxRecvAckInterval)
               .arg(ackEdit_->text());
    ackEdit_->setText(QString::number(block_.recvAckInterval));
  }
  if (!check.windowAccepted) {
    why << QStringLiteral(
               "The sliding window length must be a number of 0 or more (below 4294967296); "
               "\"%1\" was refused.")
               .arg(windowEdit_->text());
    windowEdit_->setText(QString::number(block_.sendWindowLength));
  }
  problem_->setText(why.join('\n'));
  problem_->setVisible(!why.isEmpty());
  if (!check.accepted()) {
    (check.ackAccepted ? windowEdit_ : ackEdit_)->setFocus();
    return;
  }
  block_ = StoreZmodemFields(check, notUseBox_->isChecked(), escapeBox_->isChecked());
  target_ = block_;
  accept();
}

}  // namespace kestrel::ui
