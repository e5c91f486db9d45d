// ExistingFileDialog: the question a receive asks when a received file's name is
// already taken in the folder: Replace, Keep both (the new one under a free name) or
// Skip, with "for the rest of this batch".
//
// Not modal, so that the progress window's Cancel stays within reach. Closing it
// without a choice (Escape, the close button) answers Skip: a question left open never
// replaces a file. Owned by the progress window that asks; UI thread only.
#pragma once

#include <QDialog>

#include "engine/transfer.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace kestrel::ui {

class ExistingFileDialog : public QDialog {
  Q_OBJECT

 public:
  // receiving: the question is about a received file (the only case the engine asks).
  ExistingFileDialog(const ExistingFileQuestion& question, bool receiving, QWidget* parent);

  QPushButton* replaceButton() const { return replace_; }
  QPushButton* keepBothButton() const { return keepBoth_; }
  QPushButton* skipButton() const { return skip_; }
  QCheckBox* restOfBatchBox() const { return restOfBatch_; }
  QString questionText() const;

 signals:
  // Once, with the choice and whether it holds for the rest of the batch.
  void answered(kestrel::ExistingFileAnswer answer, bool restOfBatch);

 protected:
  void done(int result) override;

 private:
  void answer(ExistingFileAnswer choice);

  QLabel* text_;
  QPushButton* replace_;
  QPushButton* keepBoth_;
  QPushButton* skip_;
  QCheckBox* restOfBatch_;
  bool answered_ = false;
};

}  // namespace kestrel::ui
