// The About box: the program's name, version, what it does and its terms.
// Built and shown on the user-interface thread.
#pragma once

#include <QDialog>

namespace kestrel::ui {

class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  // The program's version as the build names it: "1.10".
  static QString versionText();
};

}  // namespace kestrel::ui
