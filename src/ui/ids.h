// Identifiers and fixed texts of the window application: timer ids and periods, the
// file-type selector's lines and sizes. (Commands are the
// main window's actions, not numbers.)
#pragma once

#include <QCoreApplication>
#include <QString>

namespace kestrel::ui {

// Timers and their periods.
constexpr int kTimerLineWatch = 777;
constexpr int kLineWatchPeriodMs = 300;
constexpr int kTimerSendDialog = 3782;
constexpr int kTimerReceiveDialog = 5824;
constexpr int kStatusBlankPeriodMs = 5000;

// The caption of message boxes that come without one.
inline const char* const kApplicationTitle = "Kestrelink";

// The file-type selector's lines, indices 0, 1 and 2, as source texts; FileTypeText
// gives them in the user's language.
inline const char* const kFileTypeTexts[3] = {
    QT_TRANSLATE_NOOP("kestrel::ui::FileTypes", "FileType <Default>"),
    QT_TRANSLATE_NOOP("kestrel::ui::FileTypes", "FileType <Text>"),
    QT_TRANSLATE_NOOP("kestrel::ui::FileTypes", "FileType <Binary>")};
inline QString FileTypeText(const char* text) {
  return QCoreApplication::translate("kestrel::ui::FileTypes", text);
}

// The file-type selector's width in the command bar.
constexpr int kFileTypeComboWidth = 135;

// A screen at most this wide gets the small layout.
constexpr int kSmallScreenMaxWidth = 400;

}  // namespace kestrel::ui
