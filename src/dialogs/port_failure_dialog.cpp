#include "dialogs/port_failure_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/serial_settings_dialog.h"

namespace kestrel::ui {

PortFailureDialog::PortFailureDialog(const std::string& failedDevice,
                                     const std::vector<std::string>& present, QWidget* parent,
                                     const std::string& reason)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Error"));

  QString text = QStringLiteral("Unable to open device %1 .\n").arg(QString::fromStdString(failedDevice));
  if (!reason.empty()) text += QString::fromStdString(reason) + QLatin1Char('\n');
  text += QStringLiteral("Choose the device for COM1: and try again.");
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
  retry_ = new QPushButton(QStringLiteral("Try again"));
  retry_->setDefault(true);
  quit_ = new QPushButton(QStringLiteral("Quit"));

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
