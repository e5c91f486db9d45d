#include "dialogs/serial_settings_dialog.h"

#include <QColor>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "dialogs/ok_button_row.h"
#include "dialogs/port_words.h"
#include "dialogs/refused_settings_box.h"
#include "engine/engine.h"
#include "platform/device_lock.h"
#include "port_setup/port_setup.h"
#include "settings/baud_table.h"
#include "settings/partner_rules.h"
#include "settings/port_choice_rules.h"

namespace kestrel::ui {

namespace {
// Item data of the device list: why a device cannot be used now (empty: nothing known).
constexpr int kProblemRole = Qt::UserRole + 1;
}  // namespace

DevicePicker::DevicePicker(const std::vector<std::string>& present, const std::string& current,
                           QWidget* parent)
    : QWidget(parent) {
  combo_ = new QComboBox;
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  // A device that cannot be used now is listed all the same, marked with the reason.
  for (const std::string& device : present) {
    combo_->addItem(QString::fromStdString(device));
    const QString problem = PortWords::deviceState(CheckDeviceUse(device));
    if (problem.isEmpty()) continue;
    const int row = combo_->count() - 1;
    combo_->setItemData(row, problem, Qt::ToolTipRole);
    combo_->setItemData(row, problem, kProblemRole);
    combo_->setItemData(row, QColor(Qt::gray), Qt::ForegroundRole);
    combo_->setItemIcon(row, style()->standardIcon(QStyle::SP_MessageBoxWarning));
  }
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
  connect(combo_, &QComboBox::editTextChanged, error_, &QLabel::hide);
  connect(combo_, &QComboBox::activated, this, [this](int row) {
    const QString problem = combo_->itemData(row, kProblemRole).toString();
    if (problem.isEmpty()) return;
    error_->setText(combo_->itemText(row) + QStringLiteral(": ") + problem);
    error_->show();
  });
}

std::optional<std::string> DevicePicker::checkedDevice() {
  const PortDeviceCheck check = CheckPortDevice(combo_->currentText().toStdString());
  if (check.ok()) {
    error_->hide();
    return check.device;
  }
  error_->setText(PortWords::deviceCheck(check));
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

void fill(QComboBox* list, const QStringList& texts, int selected) {
  list->addItems(texts);
  list->setCurrentIndex(selected);
}

QStringList latin1(const std::array<const char*, 3>& texts) {
  QStringList out;
  for (const char* text : texts) out << QString::fromLatin1(text);
  return out;
}

}  // namespace

SerialSettingsDialog::SerialSettingsDialog(PortSetup& port,
                                           const std::vector<std::string>& devicesPresent,
                                           QWidget* parent)
    : QDialog(parent),
      port_(port),
      shownDevice_(port.engine.options().port.empty() ? port.portName : port.engine.options().port),
      line_(port.engine.options().line),
      handshakeType_(port.engine.options().handshakeType) {
  setWindowTitle(tr("Serial setting"));

  CommProperties props;
  const bool haveProps = port_.portProperties(props);
  form_ = SerialSettingsFormFor(line_, handshakeType_, port_.engine.options().partnerSoftType,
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
    // In the order of the value tables (kParityValues, kHandshakeValues).
    fill(parity_, {tr("None"), tr("Odd"), tr("Even")}, form_.parityIndex);
    fill(stopBits_, latin1(kStopBitTexts), form_.stopBitsIndex);
    fill(handshake_, {tr("None"), QStringLiteral("RTS/CTS"), QStringLiteral("XON/XOFF")},
         form_.handshakeIndex);
  }
  dataBits_->setEnabled(false);
  handshake_->setEnabled(form_.handshakeEnabled);

  auto* grid = new QGridLayout;
  const std::pair<QString, QComboBox*> rows[] = {{tr("Baud rate"), baud_},
                                                 {tr("Data bits"), dataBits_},
                                                 {tr("Parity"), parity_},
                                                 {tr("Stop bits"), stopBits_},
                                                 {tr("Handshake"), handshake_}};
  int row = 0;
  for (const auto& [label, list] : rows) {
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(list, row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);

  picker_ = new DevicePicker(devicesPresent, shownDevice_);
  auto* deviceGroup = new QGroupBox(tr("Serial device"));
  auto* deviceLayout = new QVBoxLayout(deviceGroup);
  deviceLayout->addWidget(picker_);
  auto* note = new QLabel(tr("Used from the next start."));
  note->setEnabled(false);
  deviceLayout->addWidget(note);

  QHBoxLayout* buttons = makeOkButtonRow(this, okButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(deviceGroup);
  layout->addLayout(buttons);

  connect(okButton_, &QPushButton::clicked, this, &SerialSettingsDialog::okClicked);
}

void SerialSettingsDialog::okClicked() {
  // The device is checked only when the user changed it: the one shown first may be
  // unplugged just now, or empty when no port was ever opened.
  std::optional<std::string> device = shownDevice_;
  if (picker_->combo()->currentText().trimmed().toStdString() != shownDevice_) {
    device = picker_->checkedDevice();
    if (!device) return;  // the picker says why; nothing is stored
  }

  const SerialSettingsChoice choice{baud_->currentIndex(), parity_->currentIndex(),
                                    stopBits_->currentIndex(), handshake_->currentIndex()};
  TransferOptions& options = port_.engine.options();
  if (ApplySerialSettingsChoice(form_, choice, line_, handshakeType_)) {
    options.line = line_;
    options.handshakeType = handshakeType_;
    // The partner software may run the line without flow control whatever is chosen.
    applyHandshake(EffectiveHandshake(options), options.line);
    // The options now hold what the device took; a refusal is said at once.
    refusal_ = port_.applyOptionsToPort();
    if (!refusal_.ok() && port_.portHandle) ShowRefusedSettings(parentWidget(), refusal_);
  }
  if (*device != shownDevice_) {
    changedDevice_ = *device;
    // Kept at once, so that a later failure cannot lose it; saved again at exit.
    options.port = *device;
    if (!port_.storePort(*device))
      QMessageBox::warning(this, tr("Settings not saved"),
                           tr("The device %1 could not be kept in %2.")
                               .arg(QString::fromStdString(*device),
                                    QString::fromStdString(port_.optionStorePath())));
  }
  accept();
}

}  // namespace kestrel::ui
