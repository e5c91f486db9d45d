// What the transfer engine and the front ends share: the running side, the cancel
// requests, the status line and progress display, the user's choices a transfer reads
// when it starts, and the hooks a front end fills (file type, line watch, message box).
//
// One SessionContext per Engine. Threads: the transfer worker calls CheckCancel,
// ReportStatus, ReportDiagnostic and the display operations; the user-interface thread
// sets the cancel flags, the display pointers and the folders/SendList while no
// transfer runs. The flags are atomics with one writer each; no lock is taken.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/file_entry.h"
#include "engine/file_type.h"

namespace kestrel {

enum class TransferRole : int { Sending = 0, Receiving = 1 };

// The non-local exit of a cancelled transfer; caught by RunReceiver / RunSendSession.
struct TransferCancelled {};

// One progress display per side (the progress dialogs; the CLI's terminal display).
// Called from the transfer worker thread; implementations marshal to their UI thread.
// Narrow texts are in the host code page (UTF-8).
class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual void SetFileName(const std::string& name) = 0;
  virtual void SetTypeText(const std::string& text) = 0;
  virtual void SetSizeText(uint32_t bytes) = 0;
  virtual void SetProgress(int32_t bytesDone) = 0;  // relative to progressTotal
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void ShowOk() = 0;
  virtual void ShowBlank() = 0;
  virtual void ResetStatusFlags() = 0;
  // The partner has taken the whole current file (also one of no bytes, which no
  // progress step reports).
  virtual void FileFinished() {}
};

enum class MessageIcon { None, Exclamation, Information };

// Hooks a front end fills. The defaults fit a headless run.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual FileType SelectedFileType() { return FileType::Default; }
  virtual void StartLineWatch() {}
  virtual void StopLineWatch() {}
  // A message box: the window application shows one and waits for it to be answered
  // (also when called from a worker thread); the CLI writes it to standard error.
  virtual void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
};

class SessionContext {
 public:
  TransferRole role = TransferRole::Sending;
  int32_t verbosity = 0;
  std::atomic<bool> receiveCancel{false};
  std::atomic<bool> sendCancel{false};
  std::atomic<bool> lineBusy{false};
  std::atomic<int32_t> progressTotal{0};
  bool statusToggle = true;
  std::atomic<ProgressDisplay*> currentReceiveDialog{nullptr};
  std::atomic<ProgressDisplay*> currentSendDialog{nullptr};

  // Device paths (see file_entry.h). The root is "\"; other folders have no trailing "\".
  std::string CurrentFolder = "\\";
  std::string PersonalFolder = "\\";
  std::vector<FileEntry> SendList;

  FrontEnd* frontEnd = nullptr;

  // Throws TransferCancelled when the running side's cancel request is set.
  void CheckCancel();

  // printf-style; %s arguments are narrow host-code-page texts. The result is cut to
  // 256 UTF-16 units. Ordinary messages alternate between plain and " _"-suffixed; ""
  // is a blank request and "OK" an OK request. Returns the formatted length.
  int ReportStatus(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int ReportStatusV(const char* format, va_list args);
  // Shown only when verbosity > 0.
  void ReportDiagnostic(const char* message);

  // The display of the running side, or nullptr.
  ProgressDisplay* display() const;

  FileType SelectedFileType() const { return frontEnd ? frontEnd->SelectedFileType() : FileType::Default; }
  void StartLineWatch() { if (frontEnd) frontEnd->StartLineWatch(); }
  void StopLineWatch() { if (frontEnd) frontEnd->StopLineWatch(); }
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon);
};

}  // namespace kestrel
