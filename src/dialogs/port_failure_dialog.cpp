#include "dialogs/port_failure_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>

#include "dialogs/serial_settings_dialog.h"

namespace kestrel::ui {

QString PortFailureDialog::reasonText(int errorNumber) {
  switch (errorNumber) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return tr(
          "The serial device is not there: the adapter may be unplugged, or the name is wrong.");
    case EACCES:
    case EPERM:
      return tr(
          "You may not use the serial device. On Debian, serial devices belong to the group "
          "\"dialout\": add yourself to it, then log out and in again.");
    case EBUSY: return tr("The serial device is in use by another program.");
    case ENOTTY:
    case EISDIR: return tr("The chosen file is not a serial device.");
    default: return tr("The serial device could not be opened.");
  }
}

PortFailureDialog::PortFailureDialog(const std::string& failedDevice,
                                     const std::vector<std::string>& present, QWidget* parent,
                                     int errorNumber)
    : QDialog(parent) {
  setWindowTitle(tr("Serial line not available"));

  QString text = reasonText(errorNumber) + QLatin1Char('\n') +
                 tr("Choose the device of the serial line and try again.");
  auto* message = message_ = new QLabel(text);
  message->setWordWrap(true);
  message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Offer the first device present rather than the one that just failed.
  std::string first = failedDevice;
  for (const std::string& device : present)
    if (device != failedDevice) {
      first = device;
      break;
    }
  picker_ = new DevicePicker(present, first);
  retry_ = new QPushButton(tr("Try again"));
  retry_->setDefault(true);
  quit_ = new QPushButton(tr("Quit"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(retry_);
  buttons->addWidget(quit_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message);
  layout->addWidget(picker_);
  layout->addLayout(buttons);

  connect(retry_, &QPushButton::clicked, this, &PortFailureDialog::retryClicked);
  connect(quit_, &QPushButton::clicked, this, &QDialog::reject);
}

void PortFailureDialog::retryClicked() {
  chosen_ = picker_->checkedDevice();
  if (chosen_) accept();
}

}  // namespace kestrel::ui
