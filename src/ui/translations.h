// The user-interface language: Japanese for a Japanese locale, English (the source
// texts) for any other. Called once on the user-interface thread, after the
// QApplication is made and before the first window; the translators live as long as
// the application.
#pragma once

#include <QLocale>

class QCoreApplication;

namespace kestrel::ui {

// Installs the program's translation for the locale, and Qt's own (the standard
// buttons' texts) when the system has it. Returns whether the program's own one was
// found; false is not an error, the texts then stay in English.
bool InstallTranslations(QCoreApplication& app, const QLocale& locale = QLocale());

}  // namespace kestrel::ui
