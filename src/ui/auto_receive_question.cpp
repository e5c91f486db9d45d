/*
 * Builds the modal receive question. It has a wrapped, selectable label that names the folder, a
 * check box that names the port, and Receive and Don't receive buttons whose roles lead to accept
 * and reject. The caller reads the dialog's result and dontAskAgain() once the dialog has closed.
 */
#include "ui/auto_receive_question.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrel::ui {

AutoReceiveQuestion::AutoReceiveQuestion(const QString& folder, const QString& port,
                                         QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(tr("Receive files?"));
  setModal(true);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  text_ =
      new QLabel(tr("The partner wants to send files. Receive them into %1?").arg(folder), this);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // An empty port name falls back to the general wording, so the box never ends in "for " with
  // nothing after it.
  dontAsk_ = new QCheckBox(
      port.isEmpty() ? tr("Don't ask again for this port") : tr("Don't ask again for %1").arg(port),
      this);

  auto* buttons = new QDialogButtonBox(this);
  // These roles make the button box emit accepted or rejected, which are connected to accept and
  // reject below.
  receive_ = buttons->addButton(tr("&Receive"), QDialogButtonBox::AcceptRole);
  refuse_ = buttons->addButton(tr("&Don't receive"), QDialogButtonBox::RejectRole);
  // Enter does not take files nobody asked for.
  refuse_->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(dontAsk_);
  layout->addWidget(buttons);
  // Narrow enough for the text to wrap, and never wider than a small screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  // With no primary screen the cap is 480 pixels; otherwise it is the smaller of 480 and the
  // usable width, for example 360 on a screen 360 pixels wide.
  setMaximumWidth(screen ? std::min(480, screen->availableGeometry().width()) : 480);
}

// Still valid after the dialog has closed, because the check box keeps its state.
bool AutoReceiveQuestion::dontAskAgain() const { return dontAsk_->isChecked(); }
QString AutoReceiveQuestion::questionText() const { return text_->text(); }

}  // namespace kestrel::ui
