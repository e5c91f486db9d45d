// What the port set-up reports, in the user's language in the window: why the serial
// device cannot be opened or used, line settings the device refused, what could not be
// used of the settings file, and a device typed into the chooser that cannot be one.
// The core hands these over typed; the words are here, through tr(), so that a
// Japanese locale shows them in Japanese. The system's reasons (strerror) stay the
// system's. Each text starts with the reason.
// User-interface thread only (tr).
#pragma once

#include <QCoreApplication>
#include <QString>

#include "platform/line_settings.h"
#include "platform/open_failure.h"
#include "settings/port_choice_rules.h"
#include "settings/settings_file.h"

namespace kestrel::ui {

class PortWords {
  Q_DECLARE_TR_FUNCTIONS(kestrel::ui::PortWords)

 public:
  // Why the device could not be opened, and what to do where there is something. No
  // device path: the box around it offers the devices.
  static QString openFailure(const OpenFailure& failure);
  // One sentence per refusal, one a line.
  static QString refusals(const LineApplyResult& result);
  static QString refusal(const LineRefusal& refusal);
  // One warning about the settings file, naming the file, line and key.
  static QString settingsWarning(const QString& file, const SettingsWarning& warning);
  // Why a device in the chooser cannot be used now; empty when nothing is known.
  static QString deviceState(const DeviceState& state);
  // Why a device typed or picked cannot be used; empty when it can.
  static QString deviceCheck(const PortDeviceCheck& check);
};

}  // namespace kestrel::ui
