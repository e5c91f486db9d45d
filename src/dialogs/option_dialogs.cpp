/*
 * Thin entry points that each build one settings dialog on the stack and run it modally; the
 * dialog writes back on OK. The port-failure entry also records the device the user chose, as an
 * override for this run and as the stored port.
 */
#include "dialogs/option_dialogs.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "dialogs/kanji_conversion_dialog.h"
#include "dialogs/partner_software_dialog.h"
#include "dialogs/port_failure_dialog.h"
#include "dialogs/serial_settings_dialog.h"
#include "dialogs/zmodem_options_dialog.h"
#include "engine/engine.h"
#include "port_setup/port_setup.h"

namespace kestrel::ui {

void runSerialSettingsDialog(Engine&, PortSetup& port, QWidget* parent) {
  // The device list is taken at the moment the dialog opens.
  SerialSettingsDialog dialog(port, PortSetup::listSerialDevices(), parent);
  dialog.exec();
}

void runPartnerSoftwareDialog(Engine&, PortSetup& port, QWidget* parent) {
  PartnerSoftwareDialog dialog(port, parent);
  dialog.exec();
}

void runZmodemOptionsDialog(Engine& engine, QWidget* parent) {
  ZmodemOptionsDialog dialog(engine.options().zmodem, parent);
  dialog.exec();
}

void runKanjiConversionDialog(Engine& engine, QWidget* parent) {
  KanjiConversionDialog dialog(engine.options(), parent);
  dialog.exec();
}

bool choosePortAfterFailure(PortSetup& port, QWidget* parent) {
  PortFailureDialog dialog(port.portName, PortSetup::listSerialDevices(), parent,
                           port.openFailure());
  // Closing the box and pressing Try again without a device chosen both count as giving up.
  if (dialog.exec() != QDialog::Accepted || !dialog.chosenDevice()) return false;
  const std::string& device = *dialog.chosenDevice();
  // The next attempt uses the choice whatever else names a device for this run, and
  // later starts find it as the stored "Port".
  port.setPortOverride(device);
  // A failed store only warns. The override set above still carries the choice for this run, so
  // true is returned either way.
  if (!port.storePort(device))
    QMessageBox::warning(
        parent,
        QCoreApplication::translate("kestrel::ui::SerialSettingsDialog", "Settings not saved"),
        QCoreApplication::translate("kestrel::ui::SerialSettingsDialog",
                                    "The device %1 could not be kept in %2.")
            .arg(QString::fromStdString(device), QString::fromStdString(port.optionStorePath())));
  return true;
}

}  // namespace kestrel::ui
