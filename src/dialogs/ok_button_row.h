// The bottom row of the settings dialogs: a default "OK" button on the right.
#pragma once

#include <QHBoxLayout>
#include <QPushButton>

namespace kestrel::ui {

// Makes the button (returned in ok; the row's layout owns it) and the row that holds it.
inline QHBoxLayout* makeOkButtonRow(QPushButton*& ok) {
  ok = new QPushButton(QStringLiteral("OK"));
  ok->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  return row;
}

}  // namespace kestrel::ui
