#include "ui/existing_file_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include <chrono>
#include <system_error>

#include "platform/printable_text.h"
#include "ui/display_texts.h"

namespace kestrel::ui {

ExistingFileDialog::ExistingFileDialog(const ExistingFileQuestion& question, bool receiving,
                                       QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(tr("File already exists"));
  setWindowModality(Qt::NonModal);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  // What is there and what comes, so that the choice can be made knowingly. Names are
  // shown escaped: they may come from the partner.
  const QString name = QString::fromUtf8(EscapeControls(question.name));
  const QString folder = QString::fromUtf8(EscapeControls(question.path.parent_path().string()));
  QString text = tr("A file named “%1” is already in %2.").arg(name, folder);
  // A size with its date where the date is known: "3 B, 2026/12/01 10:00:00".
  auto describe = [](int64_t size, int64_t unixTime) {
    QString text = QString::fromStdString(FileSizeText(uint64_t(size)));
    if (unixTime > 0)
      text += ", " +
              QString::fromStdString(FileDateText(FileTimePoint(std::chrono::seconds(unixTime))));
    return text;
  };
  int64_t existingSize = question.existingSize;
  if (existingSize < 0) {
    std::error_code error;
    const auto size = std::filesystem::file_size(question.path, error);
    if (!error) existingSize = int64_t(size);
  }
  QStringList sizes;
  if (existingSize >= 0)
    sizes << tr("The file there: %1.").arg(describe(existingSize, question.existingTime));
  if (question.incomingSize >= 0)
    sizes << (receiving ? tr("The file received: %1.") : tr("The file sent: %1."))
                 .arg(describe(question.incomingSize, question.incomingTime));
  if (!sizes.isEmpty()) text += "\n\n" + sizes.join('\n');
  text_ = new QLabel(text, this);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  restOfBatch_ = new QCheckBox(tr("Do the same for the rest of this batch"), this);

  auto* buttons = new QDialogButtonBox(this);
  replace_ = buttons->addButton(tr("&Replace"), QDialogButtonBox::DestructiveRole);
  keepBoth_ = buttons->addButton(tr("&Keep both"), QDialogButtonBox::AcceptRole);
  skip_ = buttons->addButton(tr("&Skip"), QDialogButtonBox::RejectRole);
  // Enter keeps both: the careful answer that still receives the file.
  keepBoth_->setDefault(true);
  connect(replace_, &QPushButton::clicked, this, [this] { answer(ExistingFileAnswer::Replace); });
  connect(keepBoth_, &QPushButton::clicked, this, [this] { answer(ExistingFileAnswer::KeepBoth); });
  connect(skip_, &QPushButton::clicked, this, [this] { answer(ExistingFileAnswer::Skip); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(restOfBatch_);
  layout->addWidget(buttons);
  // Narrow enough for the text to wrap, and never wider than a small screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  setMaximumWidth(screen ? std::min(480, screen->availableGeometry().width()) : 480);
}

QString ExistingFileDialog::questionText() const { return text_->text(); }

void ExistingFileDialog::answer(ExistingFileAnswer choice) {
  if (!answered_) {
    answered_ = true;
    emit answered(choice, restOfBatch_->isChecked());
  }
  QDialog::done(choice == ExistingFileAnswer::Skip ? Rejected : Accepted);
}

void ExistingFileDialog::done(int result) {
  // Escape, the close button or the transfer's end: no choice was made.
  if (!answered_) {
    answered_ = true;
    emit answered(ExistingFileAnswer::Skip, false);
  }
  QDialog::done(result);
}

}  // namespace kestrel::ui
