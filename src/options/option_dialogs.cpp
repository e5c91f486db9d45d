// Placeholders until the settings dialogs are built.
#include "options/option_dialogs.h"

namespace kestrel::ui {

void runSerialSettingsDialog(Engine&, PortSetup&, QWidget*) {}
void runPartnerSoftwareDialog(Engine&, PortSetup&, QWidget*) {}
void runZmodemOptionsDialog(Engine&, QWidget*) {}
void runKanjiConversionDialog(Engine&, QWidget*) {}
bool choosePortAfterFailure(PortSetup&, QWidget*) { return false; }

}  // namespace kestrel::ui
