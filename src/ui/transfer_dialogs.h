// The progress windows transfers run in: ReceiveFileDialog ("Receive files") and
// SendFileDialog ("Send files").
//
// run() shows the window (not modal: the main window's folders and log stay usable),
// starts the worker thread that runs the whole transfer (the engine's one call for the
// side, with the dialog as its observer) and returns when the worker has ended the
// transfer and closed the window; result() then tells how it ended. Cancel (also Escape
// or the window's close button) only requests the side's cancel and says
// "Cancelling..."; the engine notices it, runs its abort path, and the worker then
// closes the window.
//
// The window is a form: the file's name, type and size; a bar for the file and one for
// the batch, each with its figures; the time elapsed, the rate and the time left of the
// batch (of the file when the batch's size is not known); the status line, which reads
// "Waiting for the sender..." until the partner shows itself. A line that stops
// carrying data is said in the rate's place ("stalled, no data for 4 s") and the time
// left is left as it was rather than counted up. Sizes use the file list's units.
//
// A received file whose name is taken is asked about (askExistingFile) in an
// ExistingFileDialog beside the progress window while the worker waits; "for the rest
// of this batch" is remembered until run() ends, and a cancel while the question is
// open answers Skip. It also keeps how each file ended (reports()) for the main
// window's transfer log.
//
// Threads: the TransferObserver operations are called on the worker thread and carried
// out on the user-interface thread by queued calls (in order); everything else runs on
// the user-interface thread. The worker is joined before run() returns, so no update
// outlives the dialog.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/transfer.h"
#include "ui/display_texts.h"

class QEventLoop;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kestrel {
class Engine;
}

namespace kestrel::ui {

class ExistingFileDialog;

class TransferDialog : public QDialog, public TransferObserver {
  Q_OBJECT

 public:
  ~TransferDialog() override;

  // Runs the transfer in the window; returns when it has ended. UI thread.
  void run();
  // How the last run() ended (UI thread, after run()).
  const TransferResult& result() const { return result_; }

  // TransferObserver, called by the transfer on the worker thread.
  void fileStarted(const FileStart& file) override;
  void progress(int64_t bytesDone) override;
  void fileFinished(const FileReport& report) override;
  void status(const TransferStatus& status) override;
  // Waits for the user's answer (or a cancel, which answers Skip).
  ExistingFileAnswer askExistingFile(const ExistingFileQuestion& question) override;

  // How the files of this transfer ended, in order (UI thread, complete after run()).
  const std::vector<FileReport>& reports() const { return reports_; }
  // The file the transfer was busy with when it ended without a report for it (a cancel
  // or a failure on the line); empty name when there was none.
  struct OpenFile {
    std::string name;
    int64_t size = -1;
    int64_t done = 0;
  };
  OpenFile unfinishedFile() const;
  bool receiveSide() const { return side_ == Side::Receive; }

  // The clock the figures are measured with (milliseconds); tests give their own.
  void setClock(std::function<uint64_t()> nowMs) { nowMs_ = std::move(nowMs); }
  // Recomputes the figures (also every second from a timer, so that a stalled line is
  // said while nothing arrives).
  void refreshFigures();
  // After this long without data the line counts as stalled.
  static constexpr uint64_t kStalledAfterMs = 3000;

  // What the tests look at (UI thread).
  QString fileNameText() const;
  QString typeText() const;
  QString sizeText() const;
  QString statusText() const;
  QString fileFiguresText() const;
  QString batchFiguresText() const;
  QString elapsedText() const;
  QString rateText() const;
  QString timeLeftText() const;
  int progressValue() const;
  int batchProgressValue() const;
  bool transferRunning() const { return running_.load(); }
  QPushButton* cancelButton() const { return cancel_; }
  // The existing-file question while it is open (else null).
  ExistingFileDialog* openQuestion() const;
  // One tick of the status timer.
  void statusTimerTick();

 signals:
  // An existing-file question has opened (UI thread); it closes when answered.
  void existingFileAsked(kestrel::ui::ExistingFileDialog* question);

 public slots:
  void reject() override;  // Escape and the close button: a cancel request while running

 protected:
  enum class Side { Receive, Send };
  TransferDialog(Engine& engine, Side side, QWidget* parent);
  void closeEvent(QCloseEvent* event) override;
  // The engine's call for the side (worker thread).
  virtual TransferResult runTransfer() = 0;
  Engine& engine_;

 private:
  struct PendingAnswer;
  void buildFields();  // the file, figures and status fields
  void buildLayout();  // the fields in a form, the Cancel button, the size
  void startClocks();  // the status and figures timers
  void workerMain();
  void requestCancel();
  void finishTransfer();  // queued by the worker when it is done
  void applyStatus(StatusLine::Show show, const QString& text);
  void post(std::function<void()> update);
  void showQuestion(const ExistingFileQuestion& question,
                    const std::shared_ptr<PendingAnswer>& pending);
  TransferRole role() const;
  QString waitingText() const;

  Side side_;
  QLineEdit* fileName_;
  QLabel* type_;
  QLabel* size_;
  QProgressBar* progress_;
  QLabel* fileFigures_;
  QProgressBar* batchProgress_;
  QLabel* batchFigures_;
  QLabel* elapsed_;
  QLabel* rate_;
  QLabel* timeLeft_;
  QLabel* status_;
  QPushButton* cancel_;
  QTimer* timer_;
  QTimer* figuresTimer_;
  QEventLoop* loop_ = nullptr;  // run()'s, while it waits
  StatusLine statusLine_;       // UI thread
  bool cancelling_ = false;     // Cancel pressed: the status line says so until the end
  QPointer<ExistingFileDialog> question_;
  // The figures (UI thread).
  QElapsedTimer clock_;
  std::function<uint64_t()> nowMs_;
  uint64_t startMs_ = 0;
  uint64_t lastDataMs_ = 0;
  uint64_t figuresDataMs_ = ~uint64_t(0);  // lastDataMs_ when the rate was last worked out
  bool dataSeen_ = false;
  RateMeter rateMeter_;
  QString shownRate_, shownLeft_;  // as they were when the line last carried data
  int64_t done_ = 0, total_ = 0;
  BatchPosition batch_;
  std::string currentName_;
  bool currentReported_ = true;
  std::vector<FileReport> reports_;
  std::atomic<int> lastProgressStep_{-1};               // worker thread (reset before it starts)
  int64_t workerTotal_ = 0;                             // worker thread: the current file's size
  int64_t workerDone_ = 0;                              // worker thread: the bytes last reported
  std::chrono::steady_clock::time_point workerPosted_;  // worker thread: the last post
  static constexpr std::chrono::milliseconds kProgressNewsPeriod{250};
  // The answer for the rest of the batch, once the user asked for one (worker and UI).
  std::mutex batchAnswerMutex_;
  std::optional<ExistingFileAnswer> batchAnswer_;
  TransferResult result_;  // written by the worker before it posts its end
  std::atomic<bool> running_{false};
  std::thread worker_;

 public:
  // Posted to the user-interface thread after a receive (the tree lists the folder
  // again), before the dialog closes.
  std::function<void()> afterReceive;
};

class ReceiveFileDialog : public TransferDialog {
  Q_OBJECT
 public:
  ReceiveFileDialog(Engine& engine, ReceiveRequest request, QWidget* parent)
      : TransferDialog(engine, Side::Receive, parent), request_(std::move(request)) {}
  const ReceiveRequest& request() const { return request_; }

 protected:
  TransferResult runTransfer() override;

 private:
  ReceiveRequest request_;
};

class SendFileDialog : public TransferDialog {
  Q_OBJECT
 public:
  SendFileDialog(Engine& engine, SendRequest request, QWidget* parent)
      : TransferDialog(engine, Side::Send, parent), request_(std::move(request)) {}

 protected:
  TransferResult runTransfer() override;

 private:
  SendRequest request_;
};

}  // namespace kestrel::ui
