// "Selection of the other software": general terminal software or Wrenbridge, and the
// protocol the transfers use (automatic, or ZMODEM, YMODEM or XMODEM forced).
//
// The selection is copied in when the dialog is built and written back only by OK.
// Choosing Wrenbridge runs the line without flow control, applied to the open port at
// once (Wrenbridge takes none); choosing the general software again brings back the
// handshake the user chose. The protocol is kept with the settings. User-interface
// thread only.
#pragma once

#include <QDialog>

#include "settings/transfer_options.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kestrel {
class PortSetup;
}  // namespace kestrel

namespace kestrel::ui {

class PartnerSoftwareDialog : public QDialog {
  Q_OBJECT

 public:
  // OK writes the engine's partnerSoftType and the line's flow control that goes with it
  // (applied to the open port), sets the line channel's flags, and writes the protocol.
  explicit PartnerSoftwareDialog(PortSetup& port, QWidget* parent = nullptr);

  QLineEdit* promptField() const { return prompt_; }              // control 1023
  QRadioButton* generalButton() const { return general_; }        // control 1024
  QRadioButton* wrenbridgeButton() const { return wrenbridge_; }  // control 1025
  QPushButton* okButton() const { return okButton_; }             // control 1022
  // The protocol; each item's data is its TransferProtocol value.
  QComboBox* protocolBox() const { return protocol_; }

 private:
  void okClicked();

  PortSetup& port_;
  int32_t selection_ = PartnerGeneral;  // the dialog's copy
  QLineEdit* prompt_ = nullptr;
  QRadioButton* general_ = nullptr;
  QRadioButton* wrenbridge_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QComboBox* protocol_ = nullptr;
};

}  // namespace kestrel::ui
