// The message a settings dialog shows when the device refused a line setting. Shown
// without waiting (the dialog closes behind it), on the user-interface thread.
#pragma once

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include "dialogs/port_words.h"
#include "platform/line_settings.h"

namespace kestrel::ui {

inline void ShowRefusedSettings(QWidget* parent, const LineApplyResult& result) {
  auto* box = new QMessageBox(
      QMessageBox::Warning,
      QCoreApplication::translate("kestrel::ui::SerialSettingsDialog", "Setting refused"),
      PortWords::refusals(result), QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("refusedSettingsBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace kestrel::ui
