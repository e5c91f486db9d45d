// What kestrelink-cli shows on the terminal: the transfer's observer (progress, status,
// each file's end) and the port set-up's message boxes, both on standard error. Main
// thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/common_options.h"
#include "cli/repeated_status.h"
#include "engine/session_context.h"
#include "engine/transfer.h"
#include "platform/clock.h"

namespace kestrel::cli {

class JsonEvents;

// A file of the run that did not go or did not arrive, and why.
struct FileNotDone {
  std::string name;
  std::string why;  // "cannot be read", ...
};

// The line that ends every run: files done, bytes, time and rate, then the files that
// did not go, e.g. "3 files, 5.2 MB in 1.2 s (4.3 MB/s); 1 not sent: missing.bin
// (cannot be read)", then the files left out by the rule for existing files ("1
// skipped: notes.txt (...)"). notDoneLabel: "not sent" or "failed". Names are escaped.
std::string SummaryLine(int files, uint64_t bytes, uint64_t elapsedMs,
                        const std::vector<FileNotDone>& notDone, const char* notDoneLabel,
                        const std::vector<FileNotDone>& skipped = {});

// The progress display on standard error. On a terminal: one line per file, redrawn at
// most every 100 ms, with the file name, size, percentage, rate and the last status; a
// finished file's line ends with its result (OK, or why not), and the messages after it
// go on a line of their own.
// Otherwise: plain lines (a file started, a file done, each status message). A file is
// done when it is stored under a name (receiving; the bytes on disk are counted, and a
// text that its end-of-text mark ended says so) or the receiver has taken it (sending). Text from
// the partner (names, messages) is shown with its control characters escaped.
//
// Quiet shows nothing of the transfer (the command's errors and the summary are its
// own); Verbose gives every status of the protocol a line of its own. With JSON events
// set, the display keeps its count of the files and writes events instead of lines.
// A terminal gets no bar while the program is not in its foreground (a job run with
// "&"): plain lines then, until it is brought back. A status that keeps coming with the
// same words is counted, not repeated (repeated_status.h); events get every one.
class TerminalDisplay : public TransferObserver {
 public:
  TerminalDisplay(std::FILE* out, bool isTerminal, Clock& clock);
  ~TerminalDisplay() override;
  // The side the next transfer runs (a received file is done with its last byte).
  void setRole(TransferRole role) { role_ = role; }
  void setVerbosity(Verbosity verbosity) { verbosity_ = verbosity; }
  // Events instead of lines (not owned; null: lines).
  void setEvents(JsonEvents* events) { events_ = events; }
  // Whether the program is in the terminal's foreground now (default: always).
  void setForeground(std::function<bool()> inForeground) {
    inForeground_ = std::move(inForeground);
  }

  void fileStarted(const FileStart& file) override;
  void progress(int64_t bytesDone) override;
  void fileFinished(const FileReport& report) override;
  void status(const TransferStatus& status) override;
  // Ends a progress line that is still open, and writes a line still held (before other
  // output, and at the end).
  void finishLine();

  // What the run has done so far: files done and their bytes; the file shown last when
  // it was started and the transfer ended before telling how (its name; "" when there
  // is none).
  int filesDone() const { return filesDone_; }
  uint64_t bytesDone() const { return bytesDone_; }
  std::string unfinishedFile() const {
    return fileOpen_ && !fileDone_ && !reported_ ? name_ : std::string();
  }
  // A file has been named in this run (a send: the receiver answered).
  bool anyFile() const { return anyFile_; }

 private:
  void showMessage(const std::string& text);
  // Shows a status line (escaped, in its final words) in the bar or on a line.
  void writeStatus(const std::string& line);
  void showOk();
  void redraw(bool force);
  // The file's part of its line: name, size, bar and rate.
  std::string fileColumns(uint64_t now) const;
  // Ends the line of a file whose result it shows: what comes next gets its own line.
  void closeFileLine();
  // A file done with these bytes; note: what became of a file that had its name.
  void markDone(uint64_t bytes, const std::string& note = "");
  // A file's plain line: the program's name, the words, and ", tail" unless tail is "".
  // hold: kept back, to go out with whatever is written next (finishLine at the latest).
  void writeFileLine(const std::string& words, const std::string& tail, bool hold = false);
  // finishLine without writing the held line; and the held line alone.
  void endLine();
  void writeHeldLine();
  std::string held_;  // a file's "done", held back
  // The words of a file's plain lines, translated once for the run: a batch of small
  // files says them for every file, and each catalogue lookup costs more than the line.
  struct FileWords {
    const char* started = nullptr;
    const char* done = nullptr;
    const char* byte = nullptr;
    const char* bytes = nullptr;
  };
  const FileWords& fileWords();
  std::string byteCount(uint64_t bytes);  // "1 byte", "2048 bytes"
  FileWords words_;
  // Lines for people are written (not quiet, no events).
  bool showsLines() const { return !events_ && verbosity_ != Verbosity::Quiet; }
  // They go into a progress bar: a terminal, in the foreground.
  bool drawsBar() const { return showsLines() && terminal_ && (!inForeground_ || inForeground_()); }
  std::FILE* out_;
  bool terminal_;
  Clock& clock_;
  Verbosity verbosity_ = Verbosity::Normal;
  JsonEvents* events_ = nullptr;
  std::function<bool()> inForeground_;
  RepeatedStatus repeats_;
  TransferRole role_ = TransferRole::Receiving;
  std::string name_, type_, status_;
  uint64_t size_ = 0;  // the file's size; 0: not known (or empty)
  int64_t total_ = 0;  // what progress is measured against; 0: nothing
  int64_t done_ = 0;
  uint64_t fileStartMs_ = 0, lastDrawMs_ = 0;
  bool lineOpen_ = false;
  bool drawn_ = false;
  bool fileOpen_ = false;     // a file has been named and not cleared
  bool fileDone_ = false;     // its "done" has been shown
  bool reported_ = false;     // the transfer said how it ended
  bool resultShown_ = false;  // its line ends with its result (OK or why not)
  bool messageLine_ = false;  // that line is finished: messages have a line of their own
  bool anyFile_ = false;      // a file has been named in this run
  bool waitingShown_ = false;
  int filesDone_ = 0;
  uint64_t bytesDone_ = 0;
};

// The front end of the command-line tool for the port set-up: message boxes on stderr,
// no line watch.
class CliFrontEnd : public FrontEnd {
 public:
  CliFrontEnd(std::FILE* out, TerminalDisplay* display) : out_(out), display_(display) {}
  // "kestrelink-cli: <caption>: <text>" (the caption left out when it is blank), or a
  // JSON message event once events are set.
  void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void setEvents(JsonEvents* events) { events_ = events; }

 private:
  std::FILE* out_;
  TerminalDisplay* display_;
  JsonEvents* events_ = nullptr;
};

}  // namespace kestrel::cli
