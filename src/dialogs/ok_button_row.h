// The bottom row of the settings dialogs: the default "OK" button and "Cancel" beside it
// on the right. Cancel, like Escape, closes the dialog and keeps the old values.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>

#include <algorithm>

namespace kestrel::ui {

// A dialog at least as wide as its title needs (with room for the frame's buttons), so
// that the title is never cut off.
inline void fitWindowTitle(QDialog* dialog) {
  QFont title = QApplication::font("QMdiSubWindowTitleBar");
  title.setBold(true);
  const int needed = QFontMetrics(title).horizontalAdvance(dialog->windowTitle()) * 5 / 4 + 120;
  dialog->setMinimumWidth(std::max(dialog->minimumWidth(), needed));
}

// The Cancel button of a dialog's bottom row (the row's layout owns it).
inline QPushButton* makeCancelButton(QDialog* dialog) {
  auto* cancel = new QPushButton(QCoreApplication::translate("kestrel::ui::Dialogs", "Cancel"));
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setAutoDefault(false);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  return cancel;
}

// Makes the OK button (returned in ok) and Cancel, and the row that holds them; fits
// the dialog to its title, which must be set before.
inline QHBoxLayout* makeOkButtonRow(QDialog* dialog, QPushButton*& ok) {
  ok = new QPushButton(QCoreApplication::translate("kestrel::ui::Dialogs", "OK"));
  ok->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  row->addWidget(makeCancelButton(dialog));
  fitWindowTitle(dialog);
  return row;
}

}  // namespace kestrel::ui
