// The message a settings dialog shows when the device refused a line setting. Shown
// without waiting (the dialog closes behind it), on the user-interface thread.
#pragma once

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include "platform/line_settings.h"

namespace kestrel::ui {

inline void ShowRefusedSettings(QWidget* parent, const LineApplyResult& result) {
  auto* box = new QMessageBox(
      QMessageBox::Warning,
      QCoreApplication::translate("kestrel::ui::SerialSettingsDialog", "Setting refused"),
      QCoreApplication::translate("kestrel::ui::SerialSettingsDialog",
                                  "The serial device refused a setting: %1")
          .arg(QString::fromStdString(result.message())),
      QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("refusedSettingsBox"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace kestrel::ui
