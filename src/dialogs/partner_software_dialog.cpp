/*
 * Builds the partner-software dialog: two radio buttons in a button group whose ids are the
 * partner constants, and a protocol list whose item data are TransferProtocol values. The group's
 * toggles keep selection_ in step with the checked button. OK hands selection_ to
 * ApplyPartnerChoice and reapplies the line options to the port when that returns true. It then
 * recomputes the line's no-handshake flag and stores the chosen protocol.
 */
#include "dialogs/partner_software_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/ok_button_row.h"
#include "dialogs/refused_settings_box.h"
#include "engine/engine.h"
#include "port_setup/port_setup.h"
#include "settings/partner_rules.h"

namespace kestrel::ui {

PartnerSoftwareDialog::PartnerSoftwareDialog(PortSetup& port, QWidget* parent)
    : QDialog(parent),
      port_(port),
      selection_(port.engine.options().partnerSoftType == PartnerWrenbridge ? PartnerWrenbridge
                                                                            : PartnerGeneral) {
  setWindowTitle(tr("Selection of the other software"));

  prompt_ = new QLineEdit(tr("Choose the software on the other end of the line"));
  prompt_->setReadOnly(true);
  prompt_->setFocusPolicy(Qt::NoFocus);
  // Wide enough to show the whole prompt, plus 16 pixels of margin.
  prompt_->setMinimumWidth(prompt_->fontMetrics().horizontalAdvance(prompt_->text()) + 16);
  general_ = new QRadioButton(tr("General terminal software"));
  wrenbridge_ = new QRadioButton(tr("Wrenbridge (Macintosh)"));
  auto* group = new QButtonGroup(this);
  group->addButton(general_, PartnerGeneral);
  group->addButton(wrenbridge_, PartnerWrenbridge);
  (selection_ == PartnerWrenbridge ? wrenbridge_ : general_)->setChecked(true);
  protocol_ = new QComboBox;
  protocol_->addItem(tr("Automatic (ZMODEM, YMODEM when the receiver asks)"),
                     int(TransferProtocol::Auto));
  protocol_->addItem(tr("ZMODEM"), int(TransferProtocol::Zmodem));
  protocol_->addItem(tr("YMODEM"), int(TransferProtocol::Ymodem));
  protocol_->addItem(tr("XMODEM (one file, no name or size)"), int(TransferProtocol::Xmodem));
  // findData gives -1 when the stored protocol has no item; max then falls back to index 0,
  // Automatic.
  protocol_->setCurrentIndex(std::max(0, protocol_->findData(int(port.engine.options().protocol))));
  auto* protocolLabel = new QLabel(tr("&Protocol:"));
  protocolLabel->setBuddy(protocol_);
  auto* protocolRow = new QHBoxLayout;
  protocolRow->addWidget(protocolLabel);
  protocolRow->addWidget(protocol_, 1);
  QHBoxLayout* buttons = makeOkButtonRow(this, okButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(prompt_);
  layout->addSpacing(4);
  layout->addWidget(general_);
  layout->addWidget(wrenbridge_);
  layout->addSpacing(4);
  layout->addLayout(protocolRow);
  layout->addLayout(buttons);

  // Mouse clicks and arrow keys both move the check mark; the selection follows it.
  connect(group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // A change fires once for the button turned off and once for the one turned on; only the
    // checked one is kept.
    if (checked) selection_ = id;
  });
  connect(okButton_, &QPushButton::clicked, this, &PartnerSoftwareDialog::okClicked);
}

void PartnerSoftwareDialog::okClicked() {
  Engine& engine = port_.engine;
  if (ApplyPartnerChoice(engine.options(), selection_)) {
    const LineApplyResult result = port_.applyOptionsToPort();
    // The refusal box is shown only while a port handle exists; without one, no box appears.
    if (!result.ok() && port_.portHandle) ShowRefusedSettings(parentWidget(), result);
  }
  // Recomputed whether or not the partner choice changed, so the line's flag always follows the
  // effective handshake of the options.
  engine.line().noHandshake = EffectiveHandshake(engine.options()) == HandshakeNone;
  // The protocol is written last, straight from the chosen item's data.
  engine.options().protocol = static_cast<TransferProtocol>(protocol_->currentData().toInt());
  accept();
}

}  // namespace kestrel::ui
