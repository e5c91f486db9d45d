// What the port set-up reports, in the user's language on the command line: a device
// that cannot be opened or locked, line settings the device refused, and what could not
// be used of the settings file. The core hands these over typed (open_failure.h,
// line_settings.h, settings_file.h); the words are here, through Tr(), so that a
// Japanese locale gets them in Japanese. The system's reasons (strerror) stay the
// system's. Each text is one line, the reason first, without a trailing period.
// Main thread only (Tr).
#pragma once

#include <string>
#include <vector>

#include "platform/line_settings.h"
#include "platform/open_failure.h"
#include "settings/settings_file.h"

namespace kestrel::cli {

// "cannot open /dev/ttyS0: Permission denied; ..." with what to do where there is
// something (the dialout group, who holds the device).
std::string OpenFailureText(const OpenFailure& failure);
// The lock file could not be made; the run goes on without it.
std::string LockWarningText(const LockWarning& warning);
// One refusal: "the device refused parity even (it stays at none)".
std::string RefusalText(const LineRefusal& refusal);
// Every refusal of a result, "; " between them.
std::string RefusalsText(const LineApplyResult& result);
// "kestrelink.toml:12: line.speed: outside 1..20000000; the default is used"; file: the
// file the settings came from.
std::string SettingsWarningText(const std::string& file, const SettingsWarning& warning);
// "a, b or c" in the user's language.
std::string ChoiceList(const std::vector<std::string>& words);

}  // namespace kestrel::cli
