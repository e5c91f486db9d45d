#include "ui/transfer_dialogs.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <exception>

#include "engine/engine.h"
#include "platform/printable_text.h"
#include "ui/dialog_units.h"
#include "ui/ids.h"
#include "ui/transfer_words.h"

namespace kestrel::ui {
namespace {

QLineEdit* readOnlyField(QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft) {
  auto* e = new QLineEdit(parent);
  e->setReadOnly(true);
  e->setAlignment(alignment | Qt::AlignVCenter);
  e->setFocusPolicy(Qt::NoFocus);
  return e;
}

}  // namespace

TransferDialog::TransferDialog(Engine& engine, Side side, QWidget* parent)
    : QDialog(parent), engine_(engine), side_(side) {
  setWindowTitle(side == Side::Receive ? tr("Receive files") : tr("Send files"));
  setModal(true);
  setFont(DialogFont());
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  fileName_ = readOnlyField(this);
  type_ = readOnlyField(this);
  size_ = readOnlyField(this, Qt::AlignRight);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, kProgressSteps);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  // The status line wraps inside its box, so that a long message is read whole.
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  status_->setAutoFillBackground(true);
  status_->setBackgroundRole(QPalette::Base);
  status_->setMargin(2);
  figures_ = new QLabel(this);
  figures_->setObjectName("figures");
  figures_->setWordWrap(true);
  figures_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &TransferDialog::requestCancel);

  // The template, in dialog units: both dialogs 130 x 105.
  const DialogUnits du(font());
  const bool receive = side == Side::Receive;
  du.place(fileName_, 6, 12, 119, 12);
  du.place(type_, 20, receive ? 28 : 29, receive ? 31 : 28, 12);
  du.place(size_, receive ? 86 : 87, 29, 40, 12);
  du.place(progress_, 10, receive ? 41 : 42, 113, 10);
  // The status line is one line of text in a box a few lines high.
  if (receive) du.place(status_, 15, 65, 72, 37);
  else du.place(status_, 14, 67, 71, 33);
  du.place(cancel_, 90, receive ? 79 : 80, 35, 15);
  // The numbers below the template, across a dialog wide enough for the batch line.
  du.place(figures_, 6, 106, 168, 34);
  setFixedSize(du.size(180, 144));

  timer_ = new QTimer(this);
  timer_->setInterval(kStatusBlankPeriodMs);
  timer_->setObjectName(QString::number(receive ? kTimerReceiveDialog : kTimerSendDialog));
  connect(timer_, &QTimer::timeout, this, &TransferDialog::statusTimerTick);

  elapsed_.start();
  nowMs_ = [this] { return static_cast<uint64_t>(elapsed_.elapsed()); };
  figuresTimer_ = new QTimer(this);
  figuresTimer_->setInterval(1000);
  connect(figuresTimer_, &QTimer::timeout, this, &TransferDialog::refreshFigures);
  refreshFigures();
}

TransferDialog::~TransferDialog() {
  // run() has joined the worker; this only guards against a dialog destroyed early.
  if (worker_.joinable()) worker_.join();
}

TransferResult ReceiveFileDialog::runTransfer() { return engine_.receive(request_, *this); }
TransferResult SendFileDialog::runTransfer() { return engine_.send(request_, *this); }

void TransferDialog::run() {
  statusLine_.reset();
  progress_->setRange(0, kProgressSteps);
  lastProgressStep_ = -1;
  workerTotal_ = 0;
  result_ = TransferResult{};
  done_ = total_ = 0;
  batch_ = BatchPosition{};
  currentName_.clear();
  currentReported_ = true;
  reports_.clear();
  rate_.reset(nowMs_(), 0);
  refreshFigures();
  running_ = true;
  worker_ = std::thread([this] { workerMain(); });
  timer_->start();
  figuresTimer_->start();
  exec();
  if (worker_.joinable()) worker_.join();
  timer_->stop();
  figuresTimer_->stop();
}

void TransferDialog::workerMain() {
  const bool receive = side_ == Side::Receive;
  engine_.clearCancel(receive ? TransferRole::Receiving : TransferRole::Sending);
  try {
    result_ = runTransfer();
  } catch (const std::exception& e) {
    // The engine reports its own failures; anything else (out of memory) must still end
    // the dialog, as a failure in words.
    result_ = TransferResult{};
    result_.failure.detail = e.what();
  }
  if (receive && afterReceive) post(afterReceive);
  post([this] { finishTransfer(); });
}

void TransferDialog::finishTransfer() {
  running_ = false;
  timer_->stop();
  done(QDialog::Rejected);
}

void TransferDialog::requestCancel() {
  engine_.requestCancel(side_ == Side::Receive ? TransferRole::Receiving : TransferRole::Sending);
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
  lastProgressStep_ = -1;
  const QString type = file.type == FileType::Text     ? tr("Text")
                       : file.type == FileType::Binary ? tr("Binary")
                                                       : tr("Default");
  post([this, file, type] {
    statusLine_.reset();
    if (!file.name.empty() && file.name != currentName_) {
      currentName_ = file.name;
      currentReported_ = false;
    }
    // A partner's name may hold control characters: shown escaped, never as they are.
    fileName_->setText(QString::fromUtf8(EscapeControls(file.name)));
    fileName_->setCursorPosition(0);
    fileName_->setEnabled(true);
    type_->setText(type);
    type_->setEnabled(true);
    size_->setText(file.size >= 0 ? QString::fromStdString(ProgressSizeText(
                                        uint32_t(std::min<int64_t>(file.size, UINT32_MAX))))
                                  : QString());
    progress_->setValue(0);
    batch_ = file.batch;
    done_ = 0;
    total_ = file.size > 0 ? file.size : 0;
    refreshFigures();
  });
}

void TransferDialog::progress(int64_t bytesDone) {
  // Only a changed step reaches the user-interface thread, so that the engine may
  // report after every subpacket.
  const int64_t total = workerTotal_;
  // Without a total the bar stays still; the count moves every 4 KB.
  int step = total > 0 ? ProgressStep(bytesDone, total) : int(-2 - bytesDone / 4096);
  if (lastProgressStep_.exchange(step) == step) return;
  if (total <= 0) step = 0;
  post([this, step, bytesDone, total] {
    progress_->setValue(step);
    done_ = bytesDone;
    total_ = total;
    if (bytesDone > 0) rate_.add(nowMs_(), batch_.bytesBefore + bytesDone);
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
  if (status.kind == TransferStatus::Kind::DataFlowing) {
    post([this] { applyStatus(statusLine_.ok(), QString()); });
    return;
  }
  // The window's own words for the kind; the engine's detail is for the command line.
  post([this, status] {
    applyStatus(statusLine_.message(), TransferWords::status(status, side_ == Side::Receive));
  });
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
  if (currentName_.empty()) {
    figures_->setText(TransferWords::waitingForPartner(side_ == Side::Receive) +
                      QString::fromUtf8("\u2026"));
    return;
  }
  const double rate = rate_.bytesPerSecond(nowMs_());
  // The time left of the whole batch when its size is known, else of this file.
  const int64_t left = batch_.batchBytes > 0 ? batch_.batchBytes - batch_.bytesBefore - done_
                       : total_ > 0          ? total_ - done_
                                             : -1;
  std::string speed = RateText(rate);
  std::string remaining = TimeLeftText(left, rate);
  if (!speed.empty() && !remaining.empty()) speed += ", ";
  QStringList lines;
  lines << QString::fromStdString(BytesDoneText(done_, total_));
  lines << QString::fromStdString(speed + remaining);
  lines << QString::fromStdString(BatchText(batch_, done_));
  figures_->setText(lines.join('\n'));
}

void TransferDialog::applyStatus(StatusLine::Show show, const QString& text) {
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
QString TransferDialog::figuresText() const { return figures_->text(); }
int TransferDialog::progressValue() const { return progress_->value(); }

}  // namespace kestrel::ui
