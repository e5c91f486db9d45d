// The modal dialogs under which transfers run: ReceiveFileDialog ("Receive files") and
// SendFileDialog ("Send files").
//
// run() opens the dialog, starts the worker thread that runs the whole transfer (the
// engine's one call for the side, with the dialog as its observer) and a 5-second timer
// that blanks the status line, and returns when the worker has ended the transfer and
// closed the dialog; result() then tells how it ended. Cancel (also Escape or the
// window's close button) only requests the side's cancel; the engine notices it, runs
// its abort path, and the worker then closes the dialog.
//
// Beside the name, type, size, bar and status line the dialog shows the transfer in
// numbers: bytes done of the file's total with the percentage, the current rate and the
// time left, and the file's place in its batch with the batch's bytes where known;
// "Waiting for the sender..." until the first file starts. It also keeps how each file
// ended (reports()) for the main window's transfer log.
//
// Threads: the TransferObserver operations are called on the worker thread and carried
// out on the user-interface thread by queued calls (in order); everything else runs on
// the user-interface thread. The worker is joined before run() returns, so no update
// outlives the dialog.
#pragma once

#include <QDialog>

#include <QElapsedTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/transfer.h"
#include "ui/display_texts.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kestrel {
class Engine;
}

namespace kestrel::ui {

class TransferDialog : public QDialog, public TransferObserver {
  Q_OBJECT

 public:
  ~TransferDialog() override;

  // Runs the transfer under the modal dialog. UI thread.
  void run();
  // How the last run() ended (UI thread, after run()).
  const TransferResult& result() const { return result_; }

  // TransferObserver, called by the transfer on the worker thread.
  void fileStarted(const FileStart& file) override;
  void progress(int64_t bytesDone) override;
  void fileFinished(const FileReport& report) override;
  void status(const TransferStatus& status) override;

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

  // The clock the rate is measured with (milliseconds); tests give their own.
  void setClock(std::function<uint64_t()> nowMs) { nowMs_ = std::move(nowMs); }
  // Recomputes the numbers (also every second from a timer, so that a stalled line shows
  // its rate falling).
  void refreshFigures();

  // What the tests look at (UI thread).
  QString fileNameText() const;
  QString typeText() const;
  QString sizeText() const;
  QString statusText() const;
  QString figuresText() const;
  int progressValue() const;
  bool transferRunning() const { return running_.load(); }
  QPushButton* cancelButton() const { return cancel_; }
  // One tick of the status timer.
  void statusTimerTick();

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
  void workerMain();
  void requestCancel();
  void finishTransfer();  // queued by the worker when it is done
  void applyStatus(StatusLine::Show show, const QString& text);
  void post(std::function<void()> update);

  Side side_;
  QLineEdit* fileName_;
  QLineEdit* type_;
  QLineEdit* size_;
  QProgressBar* progress_;
  QLabel* status_;
  QPushButton* cancel_;
  QTimer* timer_;
  QLabel* figures_;
  QTimer* figuresTimer_;
  StatusLine statusLine_;  // UI thread
  // The numbers (UI thread).
  QElapsedTimer elapsed_;
  std::function<uint64_t()> nowMs_;
  RateMeter rate_;
  int64_t done_ = 0, total_ = 0;
  BatchPosition batch_;
  std::string currentName_;
  bool currentReported_ = true;
  std::vector<FileReport> reports_;
  std::atomic<int> lastProgressStep_{-1};  // worker thread (reset before it starts)
  int64_t workerTotal_ = 0;                // worker thread: the current file's size
  TransferResult result_;                  // written by the worker before it posts its end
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
