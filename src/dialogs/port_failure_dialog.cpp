/*
 * Builds the box shown when the port could not be opened: the failure's reason and an instruction
 * above a device picker, with Try again as the default button and Quit beside it. Try again
 * accepts only when the picker yields a device; Quit rejects.
 */
#include "dialogs/port_failure_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/port_words.h"
#include "dialogs/serial_settings_dialog.h"

namespace kestrel::ui {

PortFailureDialog::PortFailureDialog(const std::string& failedDevice,
                                     const std::vector<std::string>& present, QWidget* parent,
                                     const OpenFailure& failure)
    : QDialog(parent) {
  setWindowTitle(tr("Serial line not available"));

  QString text = PortWords::openFailure(failure) + QLatin1Char('\n') +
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
  // With no device from the picker, the dialog stays open and chosen_ stays empty.
  if (chosen_) accept();
}

}  // namespace kestrel::ui
