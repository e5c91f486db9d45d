// Identifiers and fixed texts of the window application: timer ids and periods, the
// file-type selector's lines, sizes and the error box's fixed parts. (Commands are the
// main window's actions, not numbers.)
#pragma once

namespace kestrel::ui {

// Timers and their periods.
constexpr int kTimerLineWatch = 777;
constexpr int kLineWatchPeriodMs = 300;
constexpr int kTimerSendDialog = 3782;
constexpr int kTimerReceiveDialog = 5824;
constexpr int kStatusBlankPeriodMs = 5000;

// The caption of message boxes that come without one.
inline const char* const kApplicationTitle = "Kestrelink";

// The file-type selector's lines, indices 0, 1 and 2.
inline const char* const kFileTypeTexts[3] = {"FileType <Default>", "FileType <Text>",
                                              "FileType <Binary>"};

// The file-type selector's width in the command bar.
constexpr int kFileTypeComboWidth = 135;

// A screen at most this wide gets the small layout.
constexpr int kSmallScreenMaxWidth = 400;

// Source identifier and line numbers of the file-system error box.
inline const char* const kTreeSourceName = "KmTree";
constexpr int kErrorLineExpandFolder = 878;
constexpr int kErrorLineListFolder = 997;

}  // namespace kestrel::ui
