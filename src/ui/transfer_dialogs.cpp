#include "ui/transfer_dialogs.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>

#include "engine/engine.h"
#include "platform/printable_text.h"
#include "ui/dialog_units.h"
#include "ui/existing_file_dialog.h"
#include "ui/ids.h"
#include "ui/transfer_words.h"

namespace kestrel::ui {
namespace {

// A figure of the form: plain text that may be selected and copied.
QLabel* figureLabel(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

QProgressBar* bar(QWidget* parent) {
  auto* b = new QProgressBar(parent);
  b->setRange(0, kProgressSteps);
  b->setValue(0);
  b->setTextVisible(false);
  return b;
}

QString sizeFigure(int64_t bytes) {
  return QString::fromStdString(FileSizeText(uint64_t(bytes < 0 ? 0 : bytes)));
}

}  // namespace

// The worker's side of an open question: the answer, once there is one.
struct TransferDialog::PendingAnswer {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<ExistingFileAnswer> answer;
};

TransferDialog::TransferDialog(Engine& engine, Side side, QWidget* parent)
    : QDialog(parent), engine_(engine), side_(side) {
  const bool receive = side == Side::Receive;
  setWindowTitle(receive ? tr("Receive files") : tr("Send files"));
  // Not modal: the main window stays usable (its transfer commands are off meanwhile).
  setModal(false);
  setWindowModality(Qt::NonModal);
  setFont(DialogFont());
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  buildFields();
  buildLayout();
  startClocks();
}

void TransferDialog::buildFields() {
  fileName_ = new QLineEdit(this);
  fileName_->setReadOnly(true);
  fileName_->setFocusPolicy(Qt::NoFocus);
  fileName_->setObjectName("fileName");
  type_ = figureLabel(this);
  size_ = figureLabel(this);
  progress_ = bar(this);
  progress_->setObjectName("fileProgress");
  fileFigures_ = figureLabel(this);
  batchProgress_ = bar(this);
  batchProgress_->setObjectName("batchProgress");
  batchFigures_ = figureLabel(this);
  batchFigures_->setWordWrap(true);
  elapsed_ = figureLabel(this);
  rate_ = figureLabel(this);
  rate_->setObjectName("rate");
  rate_->setWordWrap(true);
  timeLeft_ = figureLabel(this);
  // The status line wraps, so that a long message is read whole.
  status_ = new QLabel(this);
  status_->setObjectName("status");
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Room for two lines, so that the window does not jump with each message.
  status_->setMinimumHeight(2 * status_->fontMetrics().lineSpacing());
}

void TransferDialog::buildLayout() {
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->addRow(tr("File:"), fileName_);
  form->addRow(tr("Type:"), type_);
  form->addRow(tr("Size:"), size_);
  form->addRow(tr("This file:"), progress_);
  form->addRow(QString(), fileFigures_);
  form->addRow(tr("Batch:"), batchProgress_);
  form->addRow(QString(), batchFigures_);
  form->addRow(tr("Elapsed:"), elapsed_);
  form->addRow(tr("Rate:"), rate_);
  form->addRow(tr("Time left:"), timeLeft_);
  form->addRow(tr("Status:"), status_);

  auto* buttons = new QDialogButtonBox(this);
  cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  cancel_->setText(tr("Cancel"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &TransferDialog::requestCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addWidget(buttons);
  // Wide enough for a name and the batch's figures on one line; a small screen gets
  // what it has (the rows wrap their figures rather than clip them).
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int screenWidth = screen ? screen->availableGeometry().width() : 640;
  setMinimumWidth(std::min({DialogUnits(font()).x(220), 300, screenWidth}));
  resize(std::min(DialogUnits(font()).x(260), screenWidth), sizeHint().height());
}

void TransferDialog::startClocks() {
  const bool receive = side_ == Side::Receive;
  timer_ = new QTimer(this);
  timer_->setInterval(kStatusBlankPeriodMs);
  timer_->setObjectName(QString::number(receive ? kTimerReceiveDialog : kTimerSendDialog));
  connect(timer_, &QTimer::timeout, this, &TransferDialog::statusTimerTick);

  clock_.start();
  nowMs_ = [this] { return static_cast<uint64_t>(clock_.elapsed()); };
  figuresTimer_ = new QTimer(this);
  figuresTimer_->setInterval(1000);
  connect(figuresTimer_, &QTimer::timeout, this, &TransferDialog::refreshFigures);
  status_->setText(waitingText());
  refreshFigures();
}

TransferDialog::~TransferDialog() {
  // run() has joined the worker; this only guards against a dialog destroyed early.
  if (worker_.joinable()) worker_.join();
}

TransferResult ReceiveFileDialog::runTransfer() { return engine_.receive(request_, *this); }
TransferResult SendFileDialog::runTransfer() { return engine_.send(request_, *this); }

TransferRole TransferDialog::role() const {
  return side_ == Side::Receive ? TransferRole::Receiving : TransferRole::Sending;
}

QString TransferDialog::waitingText() const {
  return TransferWords::waitingForPartner(side_ == Side::Receive) + QString::fromUtf8("…");
}

void TransferDialog::run() {
  statusLine_.reset();
  cancelling_ = false;
  cancel_->setEnabled(true);
  status_->setText(waitingText());
  progress_->setValue(0);
  batchProgress_->setValue(0);
  lastProgressStep_ = -1;
  workerTotal_ = 0;
  result_ = TransferResult{};
  done_ = total_ = 0;
  batch_ = BatchPosition{};
  currentName_.clear();
  currentReported_ = true;
  reports_.clear();
  {
    std::lock_guard<std::mutex> guard(batchAnswerMutex_);
    batchAnswer_.reset();
  }
  startMs_ = nowMs_();
  dataSeen_ = false;
  figuresDataMs_ = ~uint64_t(0);
  shownRate_.clear();
  shownLeft_.clear();
  rateMeter_.reset(startMs_, 0);
  elapsed_->setText(QString::fromStdString(DurationText(0)));
  refreshFigures();
  running_ = true;
  QEventLoop loop;
  loop_ = &loop;
  show();
  raise();
  worker_ = std::thread([this] { workerMain(); });
  timer_->start();
  figuresTimer_->start();
  // The window's own events (and the main window's) run here until the worker is done.
  if (running_) loop.exec();
  loop_ = nullptr;
  if (worker_.joinable()) worker_.join();
  timer_->stop();
  figuresTimer_->stop();
}

void TransferDialog::workerMain() {
  engine_.clearCancel(role());
  try {
    result_ = runTransfer();
  } catch (const std::exception& e) {
    // The engine reports its own failures; anything else (out of memory) must still end
    // the dialog, as a failure in words.
    result_ = TransferResult{};
    result_.failure.detail = e.what();
  }
  if (side_ == Side::Receive && afterReceive) post(afterReceive);
  post([this] { finishTransfer(); });
}

void TransferDialog::finishTransfer() {
  running_ = false;
  timer_->stop();
  if (question_) question_->close();
  done(QDialog::Rejected);
  if (loop_) loop_->quit();
}

void TransferDialog::requestCancel() {
  engine_.requestCancel(role());
  if (!running_) return;
  // Said until the transfer has ended: the abort path may take a few seconds.
  cancelling_ = true;
  cancel_->setEnabled(false);
  status_->setText(tr("Cancelling…"));
}

void TransferDialog::reject() {
  if (running_) {
    requestCancel();
    return;
  }
  QDialog::reject();
}

void TransferDialog::closeEvent(QCloseEvent* event) {
  if (running_) {
    requestCancel();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TransferDialog::post(std::function<void()> update) {
  QMetaObject::invokeMethod(this, std::move(update), Qt::QueuedConnection);
}

void TransferDialog::fileStarted(const FileStart& file) {
  workerTotal_ = file.size > 0 ? file.size : 0;
  workerDone_ = 0;
  lastProgressStep_ = -1;
  post([this, file] {
    statusLine_.reset();
    if (!file.name.empty() && file.name != currentName_) {
      currentName_ = file.name;
      currentReported_ = false;
    }
    // A partner's name may hold control characters: shown escaped, never as they are.
    fileName_->setText(QString::fromUtf8(EscapeControls(file.name)));
    fileName_->setCursorPosition(0);
    type_->setText(file.type == FileType::Text     ? tr("Text")
                   : file.type == FileType::Binary ? tr("Binary")
                                                   : tr("Default"));
    size_->setText(file.size >= 0 ? sizeFigure(file.size) : tr("not known"));
    progress_->setValue(0);
    batch_ = file.batch;
    done_ = 0;
    total_ = file.size > 0 ? file.size : 0;
    // The partner has shown itself: the waiting line goes.
    if (!cancelling_ && status_->text() == waitingText()) status_->clear();
    // A new file is news from the partner.
    lastDataMs_ = nowMs_();
    dataSeen_ = true;
    refreshFigures();
  });
}

void TransferDialog::progress(int64_t bytesDone) {
  // Only a changed step, or news after a quarter of a second, reaches the user-interface
  // thread, so that the engine may report after every subpacket and a slow line is still
  // seen to move.
  const int64_t total = workerTotal_;
  // Without a total the bar stays still; the count moves every 4 KiB.
  int step = total > 0 ? ProgressStep(bytesDone, total) : int(-2 - bytesDone / 4096);
  const auto now = std::chrono::steady_clock::now();
  const bool news = bytesDone != workerDone_ && now - workerPosted_ >= kProgressNewsPeriod;
  workerDone_ = bytesDone;
  if (lastProgressStep_.exchange(step) == step && !news) return;
  workerPosted_ = now;
  if (total <= 0) step = 0;
  post([this, step, bytesDone, total] {
    progress_->setValue(step);
    const bool moved = bytesDone != done_;
    done_ = bytesDone;
    total_ = total;
    const uint64_t now = nowMs_();
    if (bytesDone > 0) rateMeter_.add(now, batch_.bytesBefore + bytesDone);
    if (moved) {
      lastDataMs_ = now;
      dataSeen_ = true;
    }
    refreshFigures();
  });
}

void TransferDialog::fileFinished(const FileReport& report) {
  post([this, report] {
    reports_.push_back(report);
    if (report.name == currentName_) currentReported_ = true;
  });
}

void TransferDialog::status(const TransferStatus& status) {
  using Kind = TransferStatus::Kind;
  switch (status.kind) {
    case Kind::DataFlowing:
      post([this] {
        lastDataMs_ = nowMs_();
        applyStatus(statusLine_.ok(), QString());
      });
      return;
    // The session's start is no news to the user; the wait has one line of its own.
    case Kind::SessionStarted: return;
    case Kind::WaitingForPartner:
      post([this] { applyStatus(statusLine_.message(), waitingText()); });
      return;
    default: break;
  }
  // The window's own words for the kind; the engine's detail is for the command line.
  post([this, status] {
    applyStatus(statusLine_.message(), TransferWords::status(status, side_ == Side::Receive));
  });
}

ExistingFileAnswer TransferDialog::askExistingFile(const ExistingFileQuestion& question) {
  {
    std::lock_guard<std::mutex> guard(batchAnswerMutex_);
    if (batchAnswer_) return *batchAnswer_;
  }
  auto pending = std::make_shared<PendingAnswer>();
  post([this, question, pending] { showQuestion(question, pending); });
  // The worker waits; a cancel (from the progress window or anywhere) answers Skip, so
  // that nothing is replaced by a question left open.
  std::unique_lock<std::mutex> lock(pending->mutex);
  while (!pending->answer) {
    if (engine_.session().cancelRequested(role())) {
      pending->answer = ExistingFileAnswer::Skip;
      post([this] {
        if (question_) question_->close();
      });
      break;
    }
    pending->answered.wait_for(lock, std::chrono::milliseconds(100));
  }
  return *pending->answer;
}

void TransferDialog::showQuestion(const ExistingFileQuestion& question,
                                  const std::shared_ptr<PendingAnswer>& pending) {
  auto* dialog = new ExistingFileDialog(question, side_ == Side::Receive, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  question_ = dialog;
  connect(dialog, &ExistingFileDialog::answered, this,
          [this, pending](ExistingFileAnswer answer, bool restOfBatch) {
            if (restOfBatch) {
              std::lock_guard<std::mutex> guard(batchAnswerMutex_);
              batchAnswer_ = answer;
            }
            std::lock_guard<std::mutex> guard(pending->mutex);
            if (!pending->answer) pending->answer = answer;
            pending->answered.notify_all();
          });
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  emit existingFileAsked(dialog);
}

TransferDialog::OpenFile TransferDialog::unfinishedFile() const {
  OpenFile open;
  if (currentReported_ || currentName_.empty()) return open;
  open.name = currentName_;
  open.size = total_ > 0 ? total_ : -1;
  open.done = done_;
  return open;
}

void TransferDialog::refreshFigures() {
  const uint64_t now = nowMs_();
  if (running_ || !currentName_.empty())
    elapsed_->setText(QString::fromStdString(DurationText(int64_t(now - startMs_) / 1000)));
  if (currentName_.empty()) {
    // Nothing to count yet; the status line says what is awaited.
    fileFigures_->clear();
    batchFigures_->clear();
    rate_->clear();
    timeLeft_->clear();
    return;
  }

  fileFigures_->setText(total_ > 0 ? tr("%1 of %2 (%3)")
                                         .arg(sizeFigure(done_), sizeFigure(total_),
                                              QString::fromStdString(PercentText(done_, total_)))
                                   : sizeFigure(done_));

  // The batch: its bytes where the sender gave them, else its files.
  const int64_t batchDone = batch_.bytesBefore + (done_ > 0 ? done_ : 0);
  QString batchText;
  if (batch_.fileNumber > 0) {
    batchText = batch_.fileCount > 0
                    ? tr("File %1 of %2").arg(batch_.fileNumber).arg(batch_.fileCount)
                    : tr("File %1").arg(batch_.fileNumber);
  }
  if (batch_.batchBytes > 0) {
    const int64_t shown = std::min(batchDone, batch_.batchBytes);
    batchText += tr(", %1 of %2").arg(sizeFigure(shown), sizeFigure(batch_.batchBytes));
    batchProgress_->setValue(ProgressStep(shown, batch_.batchBytes));
  } else if (batch_.fileCount > 0 && batch_.fileNumber > 0) {
    const int fileStep = total_ > 0 ? ProgressStep(done_, total_) : 0;
    batchProgress_->setValue(std::min(
        kProgressSteps, ((batch_.fileNumber - 1) * kProgressSteps + fileStep) / batch_.fileCount));
  }
  batchFigures_->setText(batchText);

  // A line that carries nothing is said as such; the rate and the time left stay as they
  // were when data last came (a rate falling towards zero and a time left growing tell
  // nothing more): they are worked out again only when data has come since. While data
  // flows it is reported several times a second.
  const uint64_t quiet = dataSeen_ && now > lastDataMs_ ? now - lastDataMs_ : 0;
  if (dataSeen_ && quiet >= kStalledAfterMs) {
    rate_->setText(tr("stalled, no data for %1 s").arg(quiet / 1000));
    timeLeft_->setText(shownLeft_);
    return;
  }
  if (dataSeen_ && lastDataMs_ == figuresDataMs_) {
    rate_->setText(shownRate_);
    timeLeft_->setText(shownLeft_);
    return;
  }
  figuresDataMs_ = lastDataMs_;
  const double rate = rateMeter_.bytesPerSecond(now);
  const int64_t left = batch_.batchBytes > 0 ? batch_.batchBytes - batchDone
                       : total_ > 0          ? total_ - done_
                                             : -1;
  shownRate_ = QString::fromStdString(RateText(rate));
  shownLeft_ = QString::fromStdString(DurationText(SecondsLeft(left, rate)));
  rate_->setText(shownRate_);
  timeLeft_->setText(shownLeft_);
}

void TransferDialog::applyStatus(StatusLine::Show show, const QString& text) {
  if (cancelling_) return;  // "Cancelling..." stays until the end
  switch (show) {
    case StatusLine::Show::Nothing: break;
    case StatusLine::Show::Text: status_->setText(text); break;
    case StatusLine::Show::Ok:
      status_->setText(TransferWords::dataFlowing(side_ == Side::Receive));
      break;
    case StatusLine::Show::Blank: status_->clear(); break;
  }
}

void TransferDialog::statusTimerTick() {
  // "Waiting for data" stays while the line channel is still waiting.
  if (!engine_.line().waitingForData.load()) applyStatus(statusLine_.blank(), QString());
}

QString TransferDialog::fileNameText() const { return fileName_->text(); }
QString TransferDialog::typeText() const { return type_->text(); }
QString TransferDialog::sizeText() const { return size_->text(); }
QString TransferDialog::statusText() const { return status_->text(); }
QString TransferDialog::fileFiguresText() const { return fileFigures_->text(); }
QString TransferDialog::batchFiguresText() const { return batchFigures_->text(); }
QString TransferDialog::elapsedText() const { return elapsed_->text(); }
QString TransferDialog::rateText() const { return rate_->text(); }
QString TransferDialog::timeLeftText() const { return timeLeft_->text(); }
int TransferDialog::progressValue() const { return progress_->value(); }
int TransferDialog::batchProgressValue() const { return batchProgress_->value(); }
ExistingFileDialog* TransferDialog::openQuestion() const { return question_.data(); }

}  // namespace kestrel::ui
