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
#include "ui/dialog_units.h"
#include "ui/ids.h"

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
  setWindowTitle(side == Side::Receive ? "Recieve File" : "Send File");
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
  cancel_ = new QPushButton("Cancel", this);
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
  if (receive) du.place(status_, 15, 65, 72, 37); else du.place(status_, 14, 67, 71, 33);
  du.place(cancel_, 90, receive ? 79 : 80, 35, 15);
  setFixedSize(du.size(130, 105));

  timer_ = new QTimer(this);
  timer_->setInterval(kStatusBlankPeriodMs);
  timer_->setObjectName(QString::number(receive ? kTimerReceiveDialog : kTimerSendDialog));
  connect(timer_, &QTimer::timeout, this, &TransferDialog::statusTimerTick);
}

TransferDialog::~TransferDialog() {
  // run() has joined the worker; this only guards against a dialog destroyed early.
  if (worker_.joinable()) worker_.join();
  ProgressDisplay* self = this;
  currentDialog().compare_exchange_strong(self, nullptr);
}

std::atomic<ProgressDisplay*>& TransferDialog::currentDialog() {
  return side_ == Side::Receive ? engine_.session.currentReceiveDialog : engine_.session.currentSendDialog;
}

void TransferDialog::run() {
  currentDialog() = this;
  statusLine_.reset();
  progress_->setRange(0, kProgressSteps);
  lastProgressStep_ = -1;
  running_ = true;
  worker_ = std::thread([this] { workerMain(); });
  timer_->start();
  exec();
  if (worker_.joinable()) worker_.join();
  timer_->stop();
  currentDialog() = nullptr;
}

void TransferDialog::workerMain() {
  SessionContext& s = engine_.session;
  const bool receive = side_ == Side::Receive;
  (receive ? s.receiveCancel : s.sendCancel) = false;
  s.lineBusy = true;
  try {
    if (receive) engine_.receiver.RunReceiver(); else engine_.sender.RunSendSession();
  } catch (const std::exception& e) {
    // The engine reports its own failures; anything else must still end the dialog.
    s.MessageBox(e.what(), "Error", MessageIcon::Exclamation);
  }
  s.lineBusy = false;
  if (receive && afterReceive) post(afterReceive);
  post([this] { finishTransfer(); });
}

void TransferDialog::finishTransfer() {
  running_ = false;
  timer_->stop();
  done(QDialog::Rejected);
}

void TransferDialog::requestCancel() {
  (side_ == Side::Receive ? engine_.session.receiveCancel : engine_.session.sendCancel) = true;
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

void TransferDialog::SetFileName(const std::string& name) {
  post([this, name] {
    fileName_->setText(QString::fromUtf8(name));
    fileName_->setCursorPosition(0);
    fileName_->setEnabled(true);
  });
}

void TransferDialog::SetTypeText(const std::string& text) {
  post([this, text] {
    type_->setText(QString::fromUtf8(text));
    type_->setEnabled(true);
  });
}

void TransferDialog::SetSizeText(uint32_t bytes) {
  post([this, bytes] { size_->setText(QString::fromStdString(ProgressSizeText(bytes))); });
}

void TransferDialog::SetProgress(int32_t bytesDone) {
  // Only a changed step reaches the user-interface thread, so that the engine may
  // report after every subpacket.
  int step = ProgressStep(bytesDone, engine_.session.progressTotal.load());
  if (lastProgressStep_.exchange(step) == step) return;
  post([this, step] { progress_->setValue(step); });
}

void TransferDialog::ShowMessage(const std::string& text) {
  post([this, text] { applyStatus(statusLine_.message(), QString::fromUtf8(text)); });
}

void TransferDialog::ShowOk() {
  post([this] { applyStatus(statusLine_.ok(), QString()); });
}

void TransferDialog::ShowBlank() {
  post([this] { applyStatus(statusLine_.blank(), QString()); });
}

void TransferDialog::ResetStatusFlags() {
  post([this] { statusLine_.reset(); });
}

void TransferDialog::applyStatus(StatusLine::Show show, const QString& text) {
  switch (show) {
    case StatusLine::Show::Nothing: break;
    case StatusLine::Show::Text: status_->setText(text); break;
    case StatusLine::Show::Ok: status_->setText("OK"); break;
    case StatusLine::Show::Blank: status_->clear(); break;
  }
}

void TransferDialog::statusTimerTick() {
  // "Wait data" stays while the line channel is still waiting.
  if (!engine_.line.waitingForData.load()) applyStatus(statusLine_.blank(), QString());
}

QString TransferDialog::fileNameText() const { return fileName_->text(); }
QString TransferDialog::typeText() const { return type_->text(); }
QString TransferDialog::sizeText() const { return size_->text(); }
QString TransferDialog::statusText() const { return status_->text(); }
int TransferDialog::progressValue() const { return progress_->value(); }

}  // namespace kestrel::ui
