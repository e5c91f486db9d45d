#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kestrel::ui {

bool InstallTranslations(QCoreApplication& app, const QLocale& locale) {
  // Parented to the application: they must outlive every text they translate.
  auto* qtOwn = new QTranslator(&app);
  if (qtOwn->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qtOwn);
  else delete qtOwn;
  auto* program = new QTranslator(&app);
  if (program->load(locale, "kestrelink", "_", ":/i18n")) {
    QCoreApplication::installTranslator(program);
    return true;
  }
  delete program;
  return false;
}

}  // namespace kestrel::ui
