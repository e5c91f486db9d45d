// What kestrelink-cli shows on the terminal: the progress display and the front end's
// message boxes, both on standard error. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/session_context.h"
#include "platform/clock.h"

namespace kestrel::cli {

// The progress display on standard error. On a terminal: one line per file, redrawn at
// most every 100 ms, with the file name, size, percentage, rate and the last status.
// Otherwise: plain lines (a file started, a file done, each status message).
class TerminalDisplay : public ProgressDisplay {
 public:
  TerminalDisplay(std::FILE* out, bool isTerminal, SessionContext& session, Clock& clock);
  ~TerminalDisplay() override;
  void SetFileName(const std::string& name) override;
  void SetTypeText(const std::string& text) override;
  void SetSizeText(uint32_t bytes) override;
  void SetProgress(int32_t bytesDone) override;
  void ShowMessage(const std::string& text) override;
  void ShowOk() override;
  void ShowBlank() override;
  void ResetStatusFlags() override {}
  // Ends a progress line that is still open (before other output, and at the end).
  void finishLine();

 private:
  void redraw(bool force);
  std::FILE* out_;
  bool terminal_;
  SessionContext& session_;
  Clock& clock_;
  std::string name_, type_, status_;
  uint32_t size_ = 0;
  int32_t done_ = 0;
  uint64_t fileStartMs_ = 0, lastDrawMs_ = 0;
  bool lineOpen_ = false;
  bool drawn_ = false;
};

// The front end of the command-line tool: message boxes on stderr, the file type from
// --type, no line watch.
class CliFrontEnd : public FrontEnd {
 public:
  CliFrontEnd(std::FILE* out, FileType fileType, TerminalDisplay* display)
      : out_(out), fileType_(fileType), display_(display) {}
  FileType SelectedFileType() override { return fileType_; }
  // "kestrelink-cli: <caption>: <text>" (the caption left out when it is blank).
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;

 private:
  std::FILE* out_;
  FileType fileType_;
  TerminalDisplay* display_;
};

}  // namespace kestrel::cli
