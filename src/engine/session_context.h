// The running side's shared state inside one Engine: which side runs, the cancel
// requests, the observer of the running transfer and its status line, and the hooks the
// port set-up uses (line watch, message box).
//
// One SessionContext per Engine. Threads: the transfer worker calls CheckCancel,
// ReportStatus, ReportDiagnostic and observer(), holds and tells file events, and sets
// the role and observer (Engine::receive and Engine::send do it); any thread may request
// a cancel or read lineBusy. The flags are atomics with one writer each; no lock is
// taken.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "engine/transfer.h"

namespace kestrel {

// The non-local exit of a cancelled transfer (a cancel request, or a line that takes
// nothing any more). It never leaves the engine: Engine::receive and Engine::send turn
// it into a result.
struct TransferCancelled {};

enum class MessageIcon { None, Exclamation, Information };

// Hooks of the front end for the port set-up: its message box and the idle line's
// watch. The defaults fit a headless run. Transfers use none of these.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual void StartLineWatch() {}
  virtual void StopLineWatch() {}
  // A message box: the window application shows one and waits for it to be answered
  // (also when called from a worker thread); the CLI writes it to standard error.
  virtual void MessageBox(const std::string& text, const std::string& caption,
                          MessageIcon icon) = 0;
};

class SessionContext {
 public:
  // --- The running transfer (its worker thread) ---
  TransferRole role() const { return role_; }
  void setRole(TransferRole role) { role_ = role; }
  // The observer of the running transfer, or nullptr (set for the length of a call).
  // Held file events are told first, so the observer hears everything in order.
  TransferObserver* observer() {
    if (!held_.empty()) tellHeld();
    return observer_;
  }
  void setObserver(TransferObserver* observer) { observer_ = observer; }

  // A file's start or end, held back while the worker answers the partner first: the
  // partner's next turn then runs while the front end writes its lines. Held events are
  // told in order before any other event, and at the latest by tellHeld() (the engine
  // calls it when the transfer ends).
  void holdFileStarted(const FileStart& file) { held_.emplace_back(file); }
  void holdFileFinished(const FileReport& report) { held_.emplace_back(report); }
  void tellHeld();
  // Diagnostics (errors the protocol recovers from) are shown only when above 0.
  int verbosity() const { return verbosity_; }
  void setVerbosity(int verbosity) { verbosity_ = verbosity; }

  // --- Cancel requests (any thread) ---
  void requestCancel(TransferRole side) { flag(side).store(true); }
  void clearCancel(TransferRole side) { flag(side).store(false); }
  bool cancelRequested(TransferRole side) const {
    return flag(side).load(std::memory_order_relaxed);
  }
  // The running side's request, for waits that poll it.
  const std::atomic<bool>& runningSideCancel() const { return flag(role_); }
  // Throws TransferCancelled when the running side's cancel request is set.
  void CheckCancel() const {
    if (cancelRequested(role_)) throw TransferCancelled{};
  }

  // --- The line is in use by a transfer (any thread reads) ---
  bool lineBusy() const { return lineBusy_.load(); }
  void setLineBusy(bool busy) { lineBusy_.store(busy); }

  // printf-style; %s arguments are narrow host-code-page texts. The result is cut to
  // 256 UTF-16 units and goes to the observer as a status of the given kind. Ordinary
  // messages alternate between plain and " _"-suffixed, so that a repeated message is
  // still seen to change; "OK" is the DataFlowing status. Returns the formatted length.
  int ReportStatus(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int ReportStatus(TransferStatus::Kind kind, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // The same with the file position the status is about (Repositioned, Resuming).
  int ReportStatusAt(TransferStatus::Kind kind, int64_t position, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  int ReportStatusV(TransferStatus::Kind kind, const char* format, va_list args,
                    int64_t position = -1);
  // Shown only when verbosity > 0, as a status of the given kind.
  void ReportDiagnostic(const char* message,
                        TransferStatus::Kind kind = TransferStatus::Kind::LineDiagnostic);

  // --- The port set-up's hooks (user-interface thread) ---
  void setFrontEnd(FrontEnd* frontEnd) { frontEnd_ = frontEnd; }
  FrontEnd* frontEnd() const { return frontEnd_; }
  void StartLineWatch() {
    if (frontEnd_) frontEnd_->StartLineWatch();
  }
  void StopLineWatch() {
    if (frontEnd_) frontEnd_->StopLineWatch();
  }
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) {
    if (frontEnd_) frontEnd_->MessageBox(text, caption, icon);
  }

 private:
  std::atomic<bool>& flag(TransferRole side) {
    return side == TransferRole::Receiving ? receiveCancel_ : sendCancel_;
  }
  const std::atomic<bool>& flag(TransferRole side) const {
    return side == TransferRole::Receiving ? receiveCancel_ : sendCancel_;
  }

  TransferRole role_ = TransferRole::Sending;
  TransferObserver* observer_ = nullptr;
  std::vector<std::variant<FileStart, FileReport>> held_, telling_;
  int verbosity_ = 0;
  bool statusToggle_ = true;
  std::atomic<bool> receiveCancel_{false};
  std::atomic<bool> sendCancel_{false};
  std::atomic<bool> lineBusy_{false};
  FrontEnd* frontEnd_ = nullptr;
};

}  // namespace kestrel
