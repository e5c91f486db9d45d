/*
 * The ZMODEM and kanji conversion entries build their dialog over the engine's options and run it
 * modally with exec(), which returns only when the dialog closes.
 */
#include "options/option_dialogs.h"

#include "engine/engine.h"
#include "options/kanji_conversion_dialog.h"
#include "options/zmodem_options_dialog.h"

namespace kestrel::ui {

void runSerialSettingsDialog(Engine&, PortSetup&, QWidget*) {}
void runPartnerSoftwareDialog(Engine&, PortSetup&, QWidget*) {}

void runZmodemOptionsDialog(Engine& engine, QWidget* parent) {
  // This dialog gets only the ZMODEM part of the options, while the kanji conversion dialog gets
  // all of them.
  ZmodemOptionsDialog dialog(engine.options.zmodem, parent);
  dialog.exec();
}

void runKanjiConversionDialog(Engine& engine, QWidget* parent) {
  KanjiConversionDialog dialog(engine.options, parent);
  dialog.exec();
}

bool choosePortAfterFailure(PortSetup&, QWidget*) { return false; }

}  // namespace kestrel::ui
