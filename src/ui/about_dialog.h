// The About box: the program's name and version.
#pragma once

#include <QDialog>

namespace kestrel::ui {

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  // The version field: "1.10".
  static QString versionText();
};

}  // namespace kestrel::ui
