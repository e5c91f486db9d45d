/*
 * Builds the About box: the icon on the left, and beside it a column with the bold version line,
 * the one-line description and the wrapped terms, with an OK button below that accepts the dialog.
 * The minimum width is set last because it measures the finished title and description texts in
 * the dialog's own font.
 */
#include "ui/about_dialog.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/dialog_units.h"

namespace kestrel::ui {

// KESTREL_VERSION must be a string literal supplied by the build, because QStringLiteral needs it
// when compiling.
QString AboutDialog::versionText() { return QStringLiteral(KESTREL_VERSION); }

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("aboutDialog");
  setWindowTitle(tr("About Kestrelink"));
  setFont(DialogFont());
  // Clears only the context-help hint and keeps every other flag the window already has.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto* icon = new QLabel(this);
  // The resource image is scaled to 32 by 32 with its proportions kept, so a larger source still
  // fits beside the text.
  icon->setPixmap(QPixmap(":/images/kestrelink.png")
                      .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  auto* name = new QLabel(tr("Kestrelink version %1").arg(versionText()), this);
  name->setObjectName("versionField");
  // Starts from the label's current font, which is the dialog font set above, so only the weight
  // changes.
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  auto* description =
      new QLabel(tr("Sends and receives files over a serial line with ZMODEM."), this);
  description->setObjectName("descriptionField");
  auto* terms = new QLabel(tr("Copyright (c) 2026 The Kestrelink developers.\nFree software "
                              "under the MIT License: you may use, copy, change and pass it "
                              "on; it comes without any warranty."),
                           this);
  terms->setObjectName("licenseField");
  terms->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->addWidget(name);
  text->addWidget(description);
  text->addWidget(terms);
  auto* line = new QHBoxLayout;
  line->addWidget(icon, 0, Qt::AlignTop);
  line->addSpacing(8);
  // Stretch factor 1 gives the text column all the extra width, and the icon keeps its own size.
  line->addLayout(text, 1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(line);
  column->addWidget(buttons);

  // Wide enough that a window manager does not cut the title short, with room for the
  // close button and the icon beside it.
  const int titleWidth = QFontMetrics(font()).horizontalAdvance(windowTitle()) + 160;
  // Takes the larger of the two widths: a title 120 pixels wide and a description 300 wide give
  // max(280, 380) = 380.
  setMinimumWidth(
      std::max(titleWidth, QFontMetrics(font()).horizontalAdvance(description->text()) + 80));
}

}  // namespace kestrel::ui
