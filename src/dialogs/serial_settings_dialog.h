// "Serial setting": baud rate, parity, stop bits and handshake of the open port, and the
// host device that stands for "COM1:" from the next start on.
//
// The dialog copies the line settings and handshakeType when it is built and reads the
// open port's properties for the baud list (none readable: the lists stay empty and OK
// keeps the current line settings). OK writes the line settings and handshakeType,
// applies them to the open port and keeps what the driver accepted (a refused setting is
// said in a message box and not shown as applied), and tells the line channel. Closing the
// dialog any other way changes nothing. User-interface thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "settings/serial_setting_rules.h"
#include "settings/transfer_options.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace kestrel {
class PortSetup;
}  // namespace kestrel

namespace kestrel::ui {

// An editable list of the serial devices present with room to type a path, and a line
// that says what is wrong with the text when it cannot be used.
class DevicePicker : public QWidget {
  Q_OBJECT

 public:
  // present: the devices found on this computer; current: the device shown first.
  DevicePicker(const std::vector<std::string>& present, const std::string& current,
               QWidget* parent = nullptr);

  // The chosen device when it can be used; otherwise shows why and returns nothing.
  std::optional<std::string> checkedDevice();
  QComboBox* combo() const { return combo_; }
  QLabel* errorLabel() const { return error_; }

 private:
  QComboBox* combo_ = nullptr;
  QLabel* error_ = nullptr;
};

class SerialSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // OK writes the engine's line settings and handshakeType, applies them to the open port and sets
  // the line channel's flags. devicesPresent: the serial devices found on this computer
  // for the device chooser, which starts at the stored "Port" value, else at the device
  // in use.
  SerialSettingsDialog(PortSetup& port, const std::vector<std::string>& devicesPresent,
                       QWidget* parent = nullptr);

  // After OK: the device chosen for "COM1:" when it differs from the one shown first
  // (already kept as the "Port" value).
  const std::optional<std::string>& changedDevice() const { return changedDevice_; }
  // After OK: what the device refused of the settings chosen (empty: all took).
  const LineApplyResult& refusal() const { return refusal_; }

  QComboBox* baudList() const { return baud_; }            // control 1015
  QComboBox* dataBitsList() const { return dataBits_; }    // control 1016
  QComboBox* parityList() const { return parity_; }        // control 1017
  QComboBox* stopBitsList() const { return stopBits_; }    // control 1018
  QComboBox* handshakeList() const { return handshake_; }  // control 1019
  DevicePicker* devicePicker() const { return picker_; }
  QPushButton* okButton() const { return okButton_; }  // control 1020

 private:
  void okClicked();

  PortSetup& port_;
  std::string shownDevice_;
  LineSettings line_;  // the dialog's copy
  LineApplyResult refusal_;
  int32_t handshakeType_ = 0;  // the dialog's copy
  SerialSettingsForm form_;
  std::optional<std::string> changedDevice_;

  QComboBox* baud_ = nullptr;
  QComboBox* dataBits_ = nullptr;
  QComboBox* parity_ = nullptr;
  QComboBox* stopBits_ = nullptr;
  QComboBox* handshake_ = nullptr;
  DevicePicker* picker_ = nullptr;
  QPushButton* okButton_ = nullptr;
};

}  // namespace kestrel::ui
