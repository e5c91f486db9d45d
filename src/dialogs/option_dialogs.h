// The settings dialogs of the window application, one entry point each. Each runs its
// dialog modally on the user-interface thread, copies the options in when it opens and
// writes them back only on OK. The menu command around each call stops the idle line
// watch before and starts it after.
#pragma once

class QWidget;

namespace kestrel {
class Engine;
class PortSetup;
}  // namespace kestrel

namespace kestrel::ui {

// Command 32774: "Serial setting" (also the device for "COM1:").
void runSerialSettingsDialog(Engine& engine, PortSetup& port, QWidget* parent);
// Command 32775: "Selection of the other software".
void runPartnerSoftwareDialog(Engine& engine, PortSetup& port, QWidget* parent);
// Command 32776: "ZMODEM options".
void runZmodemOptionsDialog(Engine& engine, QWidget* parent);
// Command 32782: "Kanji char code conversion (JP)".
void runKanjiConversionDialog(Engine& engine, QWidget* parent);

// Start-up could not open the port: lets the user pick another device. Returns true when
// a device was chosen (kept as the stored "Port" value; start-up then tries again), false
// when the user gives up.
bool choosePortAfterFailure(PortSetup& port, QWidget* parent);

}  // namespace kestrel::ui
