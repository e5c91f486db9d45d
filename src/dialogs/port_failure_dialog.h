// Shown when the serial line's device could not be opened at start-up: says why in the
// user's language and, in the same box, lets the user pick or type another device
// before the application gives up.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "platform/open_failure.h"

class QLabel;
class QPushButton;

namespace kestrel::ui {

class DevicePicker;

class PortFailureDialog : public QDialog {
  Q_OBJECT

 public:
  // failedDevice: the host device that could not be opened (offered last in the
  // chooser); present: the serial devices found on this computer; failure: why the open
  // failed (its reason comes first in the box).
  PortFailureDialog(const std::string& failedDevice, const std::vector<std::string>& present,
                    QWidget* parent = nullptr, const OpenFailure& failure = {});
  QLabel* messageLabel() const { return message_; }

  // After "Try again": the device chosen.
  const std::optional<std::string>& chosenDevice() const { return chosen_; }

  DevicePicker* devicePicker() const { return picker_; }
  QPushButton* retryButton() const { return retry_; }
  QPushButton* quitButton() const { return quit_; }

 private:
  void retryClicked();

  QLabel* message_ = nullptr;
  DevicePicker* picker_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* quit_ = nullptr;
  std::optional<std::string> chosen_;
};

}  // namespace kestrel::ui
