// Shown when "COM1:" could not be opened at start-up: names the device that failed and
// lets the user pick or type another one before the application gives up.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace kestrel::ui {

class DevicePicker;

class PortFailureDialog : public QDialog {
  Q_OBJECT

 public:
  // failedDevice: the host device that could not be opened; present: the serial devices
  // found on this computer; reason: why the open failed and what to do (may be empty).
  PortFailureDialog(const std::string& failedDevice, const std::vector<std::string>& present,
                    QWidget* parent = nullptr, const std::string& reason = "");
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
