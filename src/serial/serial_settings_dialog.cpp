/*
 * Builds the Qt dialog for the line settings and for the device behind COM1:. DevicePicker offers
 * the present devices in an editable list and checks typed text with CheckPortDevice, showing the
 * error beneath it. SerialSettingsDialog works on copies of options.dcb and handshakeType and
 * fills its lists from the form. On OK it writes a valid choice back to the options, the open port
 * and the line channel; a changed device is only recorded in changedDevice_ for the caller to act
 * on.
 */
#include "serial/serial_settings_dialog.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/line_channel.h"
#include "platform/serial_port.h"
#include "serial/baud_table.h"
#include "serial/port_choice_rules.h"
#include "options/dialog_port_ops.h"

namespace kestrel::ui {

DevicePicker::DevicePicker(const std::vector<std::string>& present, const std::string& current,
                           QWidget* parent)
    : QWidget(parent) {
  combo_ = new QComboBox;
  combo_->setEditable(true);
  // Typed text stays edit text and is never added to the list, so the list shows only devices
  // found present.
  combo_->setInsertPolicy(QComboBox::NoInsert);
  for (const std::string& device : present) combo_->addItem(QString::fromStdString(device));
  // Set after the items are added, so the current device is shown even when it is not among the
  // present ones.
  combo_->setEditText(QString::fromStdString(current));
  // Long /dev/serial/by-id names must not stretch the dialog; the list pops up wider.
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo_->setMinimumContentsLength(24);
  combo_->lineEdit()->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
  error_ = new QLabel;
  error_->setWordWrap(true);
  error_->setStyleSheet(QStringLiteral("color: #b00000"));
  error_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(combo_);
  layout->addWidget(error_);
  // Any edit hides the last error, so a message never outlives the text it was about.
  connect(combo_, &QComboBox::editTextChanged, error_, &QLabel::hide);
}

// On success this returns the device the check gives back; on failure it shows the check's error
// and returns nothing, which keeps the dialog open.
std::optional<std::string> DevicePicker::checkedDevice() {
  const PortDeviceCheck check = CheckPortDevice(combo_->currentText().toStdString());
  if (check.ok()) {
    error_->hide();
    return check.device;
  }
  error_->setText(QString::fromStdString(check.error));
  error_->show();
  return std::nullopt;
}

namespace {

QComboBox* dropDownList(bool fixedPitch) {
  auto* list = new QComboBox;
  // The number entries are right-aligned with blanks ("%10d"); a fixed-pitch font keeps
  // them lined up.
  if (fixedPitch) list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  return list;
}

template <size_t N>
void fill(QComboBox* list, const std::array<const char*, N>& texts, int selected) {
  for (const char* text : texts) list->addItem(QString::fromLatin1(text));
  list->setCurrentIndex(selected);
}

}  // namespace

SerialSettingsDialog::SerialSettingsDialog(TransferOptions& options, LineChannel& line,
                                           SerialPort* port, const PortDeviceInfo& device,
                                           QWidget* parent)
    : QDialog(parent), options_(options), line_(line), port_(port), shownDevice_(device.current),
      dcb_(options.dcb), handshakeType_(options.handshakeType) {
  setWindowTitle(QStringLiteral("Serial setting"));

  CommProperties props;
  // With no port, or properties that cannot be read, the form is unfilled and every list stays
  // empty.
  const bool haveProps = port_ && port_->getProperties(props);
  form_ = SerialSettingsFormFor(dcb_, handshakeType_, options.partnerSoftType,
                                haveProps ? &props : nullptr);

  baud_ = dropDownList(true);
  dataBits_ = dropDownList(true);
  parity_ = dropDownList(false);
  stopBits_ = dropDownList(true);
  handshake_ = dropDownList(false);
  if (form_.filled) {
    for (uint32_t rate : form_.baudRates)
      baud_->addItem(QString::fromStdString(FormatBaudEntry(rate)));
    baud_->setCurrentIndex(form_.baudIndex);
    dataBits_->addItem(QString::fromStdString(FormatDataBitsEntry(kDataBits)));
    dataBits_->setCurrentIndex(0);
    // Kept equal to the only entry of the data-bits list.
    dcb_.ByteSize = kDataBits;
    fill(parity_, kParityTexts, form_.parityIndex);
    fill(stopBits_, kStopBitTexts, form_.stopBitsIndex);
    fill(handshake_, kHandshakeTexts, form_.handshakeIndex);
  }
  // Always disabled, because the list holds a single value.
  dataBits_->setEnabled(false);
  // Whether handshake can be chosen depends only on the partner's soft type.
  handshake_->setEnabled(form_.handshakeEnabled);

  auto* grid = new QGridLayout;
  const std::pair<const char*, QComboBox*> rows[] = {{"Baud rate", baud_},
                                                     {"Data bits", dataBits_},
                                                     {"Parity", parity_},
                                                     {"Stop bits", stopBits_},
                                                     {"Handshake", handshake_}};
  int row = 0;
  for (const auto& [label, list] : rows) {
    grid->addWidget(new QLabel(QString::fromLatin1(label)), row, 0);
    grid->addWidget(list, row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);

  picker_ = new DevicePicker(device.present, device.current);
  auto* deviceGroup = new QGroupBox(QStringLiteral("Device for COM1:"));
  auto* deviceLayout = new QVBoxLayout(deviceGroup);
  deviceLayout->addWidget(picker_);
  // The device choice is not applied here; the caller reads changedDevice_.
  auto* note = new QLabel(QStringLiteral("Used from the next start."));
  note->setEnabled(false);
  deviceLayout->addWidget(note);

  okButton_ = new QPushButton(QStringLiteral("OK"));
  okButton_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(okButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(deviceGroup);
  layout->addLayout(buttons);

  connect(okButton_, &QPushButton::clicked, this, &SerialSettingsDialog::okClicked);
}

void SerialSettingsDialog::okClicked() {
  const std::optional<std::string> device = picker_->checkedDevice();
  if (!device) return;  // the picker says why; nothing is stored

  const SerialSettingsChoice choice{baud_->currentIndex(), parity_->currentIndex(),
                                    stopBits_->currentIndex(), handshake_->currentIndex()};
  // When the form is unfilled or an index is -1, nothing is written, yet the dialog still accepts
  // and may record a device change.
  if (ApplySerialSettingsChoice(form_, choice, dcb_, handshakeType_)) {
    // Sets the dcb's handshake bits from the chosen type before the dcb is stored and sent to the
    // port.
    applyHandshakeBits(handshakeType_, dcb_);
    options_.dcb = dcb_;
    options_.handshakeType = handshakeType_;
    applyToOpenPort(port_, options_.dcb);
    // noHandshake is true only for HandshakeNone; reapplySettings marks the line channel's
    // settings as changed.
    line_.noHandshake = options_.handshakeType == HandshakeNone;
    line_.reapplySettings = true;
  }
  // Recorded only when the device differs from the one first shown; otherwise changedDevice_ keeps
  // its earlier value.
  if (*device != shownDevice_) changedDevice_ = *device;
  accept();
}

}  // namespace kestrel::ui
