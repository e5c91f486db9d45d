#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/dialog_units.h"
#include "ui/ids.h"

namespace kestrel::ui {

QString AboutDialog::versionText() { return QString::asprintf("%1.2f", kAboutVersion); }

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About Kestrelink");
  setFont(DialogFont());
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto* icon = new QLabel(this);
  icon->setPixmap(QPixmap(":/images/kestrelink.png").scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  auto* name = new QLabel("Kestrelink   Ver. ", this);
  auto* version = new QLabel(versionText(), this);
  version->setObjectName("versionField");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* line = new QHBoxLayout;
  line->addWidget(icon);
  line->addSpacing(8);
  line->addWidget(name);
  line->addWidget(version);
  line->addStretch(1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(line);
  column->addWidget(buttons);
}

}  // namespace kestrel::ui
