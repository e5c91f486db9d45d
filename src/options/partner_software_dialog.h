// "Selection of the other software": general terminal software or Wrenbridge.
//
// The selection is copied in when the dialog is built and written back only by OK.
// Choosing Wrenbridge also sets the handshake to None and applies that to the open port
// at once (Wrenbridge runs without flow control). User-interface thread only.
#pragma once

#include <QDialog>

#include "serial/transfer_options.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kestrel {
class LineChannel;
class SerialPort;
}  // namespace kestrel

namespace kestrel::ui {

// String 61204: the prompt of the dialog.
inline constexpr const char* kPartnerPrompt = "接続相手先のソフトを選んでください";

class PartnerSoftwareDialog : public QDialog {
  Q_OBJECT

 public:
  // options: partnerSoftType, and for Wrenbridge handshakeType and dcb, written by OK.
  // line: its noHandshake and reapplySettings are set by OK. port: the open port or nullptr.
  PartnerSoftwareDialog(TransferOptions& options, LineChannel& line, SerialPort* port,
                        QWidget* parent = nullptr);

  QLineEdit* promptField() const { return prompt_; }          // control 1023
  QRadioButton* generalButton() const { return general_; }    // control 1024
  QRadioButton* wrenbridgeButton() const { return wrenbridge_; } // control 1025
  QPushButton* okButton() const { return okButton_; }         // control 1022

 private:
  void okClicked();

  TransferOptions& options_;
  LineChannel& line_;
  SerialPort* port_;
  int32_t selection_ = PartnerGeneral;  // the dialog's copy
  QLineEdit* prompt_ = nullptr;
  QRadioButton* general_ = nullptr;
  QRadioButton* wrenbridge_ = nullptr;
  QPushButton* okButton_ = nullptr;
};

}  // namespace kestrel::ui
