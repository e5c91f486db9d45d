#include "cli/terminal_display.h"

#include <sys/ioctl.h>

#include <algorithm>

#include "cli/commands.h"
#include "cli/engine_words.h"
#include "cli/json_events.h"
#include "cli/translate.h"
#include "platform/printable_text.h"

namespace kestrel::cli {
namespace {

std::string sizeText(uint64_t bytes) {
  char buf[32];
  if (bytes < 1024)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  // Binary units, named as such: 30,000,000 bytes are 28.6 MiB, not "28.6 MB".
  else if (bytes < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", double(bytes) / 1024);
  else if (bytes < 1024ull * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%.1f MiB", double(bytes) / (1024 * 1024));
  else std::snprintf(buf, sizeof buf, "%.2f GiB", double(bytes) / (1024.0 * 1024 * 1024));
  return buf;
}

// A rate over a few bytes or a few milliseconds measures the protocol's turnarounds and
// the clock's steps rather than the line: none is shown below these. A large file that
// crossed a fast line quickly still has a rate worth showing.
constexpr uint64_t kRateMinBytes = 1024;
constexpr uint64_t kRateMinMs = 100;
constexpr uint64_t kFastMinBytes = 64 * 1024;
constexpr uint64_t kFastMinMs = 50;

// "4.3 MiB/s", or "" when the amount or the time is too small to give a rate.
std::string rateText(uint64_t bytes, uint64_t ms) {
  const bool enough = bytes >= kRateMinBytes && ms >= kRateMinMs;
  const bool fast = bytes >= kFastMinBytes && ms >= kFastMinMs;
  if (!enough && !fast) return "";
  return sizeText(bytes * 1000 / ms) + "/s";
}

std::string stripMarker(std::string text) {
  // The status line's alternation marker helps a window show that a repeated message
  // is new; on separate lines it is noise.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, " _") == 0) text.resize(text.size() - 2);
  return text;
}

// Before the first file of a receive, the designed timeouts and waits only say that no
// sender has started yet.
bool isWaitingText(const std::string& text) {
  return text == "TIMEOUT" || text.rfind("Wait", 0) == 0 || text.rfind("wait", 0) == 0;
}

int terminalWidth(std::FILE* out) {
  winsize ws{};
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
  return 80;
}

// Cuts a UTF-8 text to at most `columns` characters (each character one column).
std::string cutColumns(const std::string& s, int columns) {
  int count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == columns) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}

}  // namespace

std::string SummaryLine(int files, uint64_t bytes, uint64_t elapsedMs,
                        const std::vector<FileNotDone>& notDone, const char* notDoneLabel,
                        const std::vector<FileNotDone>& skipped) {
  // Tenths of a second, and hundredths under a tenth, so that a quick transfer does not
  // read as taking no time at all.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, elapsedMs < 100 ? "%.2f" : "%.1f",
                double(elapsedMs) / 1000);
  std::string line = Format(files == 1 ? Tr("{} file, {} in {} s") : Tr("{} files, {} in {} s"),
                            {std::to_string(files), sizeText(bytes), seconds});
  if (std::string rate = rateText(bytes, elapsedMs); !rate.empty()) line += " (" + rate + ")";
  auto list = [&line](const std::vector<FileNotDone>& files, const char* label) {
    if (files.empty()) return;
    line += "; " + std::to_string(files.size()) + " " + label + ": ";
    for (size_t i = 0; i < files.size(); ++i) {
      if (i > 0) line += ", ";
      line += EscapeControls(files[i].name) + " (" + EscapeControls(files[i].why) + ")";
    }
  };
  list(notDone, notDoneLabel);
  list(skipped, Tr("skipped"));
  return line;
}

TerminalDisplay::TerminalDisplay(std::FILE* out, bool isTerminal, Clock& clock)
    : out_(out), terminal_(isTerminal), clock_(clock), repeats_(clock) {}

TerminalDisplay::~TerminalDisplay() { finishLine(); }

void TerminalDisplay::finishLine() {
  endLine();
  writeHeldLine();
}

void TerminalDisplay::writeHeldLine() {
  if (held_.empty()) return;
  std::fwrite(held_.data(), 1, held_.size(), out_);
  std::fflush(out_);
  held_.clear();
}

void TerminalDisplay::endLine() {
  // A count not yet shown comes before whatever follows.
  if (showsLines())
    if (std::string left = repeats_.flush(); !left.empty()) writeStatus(left);
  if (lineOpen_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  lineOpen_ = false;
}

void TerminalDisplay::fileStarted(const FileStart& file) {
  endLine();  // a line still held goes out with this file's first one
  repeats_.reset();
  name_ = EscapeControls(file.name);
  type_ = file.type == FileType::Text ? "Text" : file.type == FileType::Binary ? "Binary" : "";
  size_ = file.size > 0 ? uint64_t(file.size) : 0;
  total_ = file.size > 0 ? file.size : 0;
  done_ = 0;
  status_.clear();
  drawn_ = false;
  fileStartMs_ = clock_.nowMs();
  lastDrawMs_ = 0;
  // A file without a name has nothing to draw.
  fileOpen_ = !file.name.empty();
  fileDone_ = false;
  reported_ = false;
  resultShown_ = false;
  messageLine_ = false;
  if (!fileOpen_) {
    writeHeldLine();
    return;
  }
  anyFile_ = true;
  if (events_) events_->fileStarted(file);
  if (!showsLines()) return;
  if (drawsBar()) {
    writeHeldLine();
    redraw(true);
  } else if (file.size >= 0) {
    writeFileLine(Format(fileWords().started, {name_, byteCount(uint64_t(file.size))}), type_);
  } else {
    writeHeldLine();
  }
}

void TerminalDisplay::progress(int64_t bytesDone) {
  done_ = bytesDone;
  if (events_ && fileOpen_) events_->progress(bytesDone);
  // A file is done when its report says so: a received file whose last byte is here
  // may still be refused its name, or end short.
  if (drawsBar() && fileOpen_) redraw(total_ > 0 && bytesDone >= total_);
}

void TerminalDisplay::fileFinished(const FileReport& report) {
  if (showsLines())
    if (std::string left = repeats_.flush(); !left.empty()) writeStatus(left);
  repeats_.reset();
  reported_ = true;
  if (events_) events_->fileFinished(report);
  // Only a file the partner took, or that was stored here, is done, with the bytes that
  // went or that are on disk; skips, failures and incomplete files have their own
  // messages, and on a terminal the file's line ends with the reason.
  if (report.outcome == FileOutcome::Sent) {
    markDone(size_ ? size_ : uint64_t(done_ > 0 ? done_ : 0));
    return;
  }
  if (report.outcome == FileOutcome::Stored) {
    const uint64_t stored = report.bytes >= 0 ? uint64_t(report.bytes)
                            : size_           ? size_
                                              : uint64_t(std::max<int64_t>(done_, 0));
    // A text that its end-of-text mark ended says so: what followed it was dropped.
    std::string note = EngineWords(report.reason);
    if (report.endedAtEndOfText) {
      const std::string ended = Tr("text ended at Ctrl-Z");
      note = note.empty() ? ended : ended + ", " + note;
    }
    markDone(stored, note);
    return;
  }
  if (!drawsBar() || !fileOpen_) return;
  std::string why = EscapeControls(EngineWords(report.reason));
  if (why.empty()) why = report.outcome == FileOutcome::Skipped ? Tr("skipped") : Tr("failed");
  if (report.outcome == FileOutcome::Incomplete) why = Format(Tr("incomplete: {}"), {why});
  status_ = why;
  resultShown_ = true;
  redraw(true);
}

void TerminalDisplay::status(const TransferStatus& status) {
  if (status.kind == TransferStatus::Kind::DataFlowing) return showOk();
  // The session's start and end are the protocol's own lines, and a file's problem is
  // said again where it belongs: the summary (or the receive's "no sender started
  // within N s") says how the session ended, the file's line or the summary's list what
  // became of each file, the failure's line why the session stopped. So only --verbose
  // shows them as they come.
  using Kind = TransferStatus::Kind;
  const bool toldElsewhere = status.kind == Kind::SessionStarted ||
                             status.kind == Kind::SessionEnded || status.kind == Kind::NoSender ||
                             status.kind == Kind::FileProblem;
  if (toldElsewhere && verbosity_ != Verbosity::Verbose) {
    if (events_) events_->message("status", stripMarker(status.detail));
    return;
  }
  showMessage(status.detail);
}

void TerminalDisplay::markDone(uint64_t bytes, const std::string& note) {
  if (!fileOpen_ || fileDone_) return;
  fileDone_ = true;  // the "done" line is written once per file
  ++filesDone_;
  bytesDone_ += bytes;
  done_ = std::max(done_, int64_t(bytes));
  const std::string shownNote = EscapeControls(note);
  if (!showsLines()) return;
  if (drawsBar()) {
    // The line ends with the file's result; later messages get a line of their own.
    status_ = shownNote.empty() ? "OK" : "OK, " + shownNote;
    resultShown_ = true;
    redraw(true);
    return;
  }
  uint64_t ms = clock_.nowMs() - fileStartMs_;
  std::string rate = rateText(bytes, ms);
  finishLine();
  const std::string what = byteCount(bytes) + (rate.empty() ? "" : ", " + rate);
  writeFileLine(Format(fileWords().done, {name_, what}), shownNote, true);
}

void TerminalDisplay::writeFileLine(const std::string& words, const std::string& tail, bool hold) {
  // Two lines for every file of a batch: put together here and written in one go, which
  // an unbuffered standard error takes without formatting anything. A file's "done" is
  // held for what comes next, which is nearly always the next file's "started" a moment
  // later: one write for the two.
  std::string& line = held_;
  line.reserve(line.size() + sizeof kProgram + words.size() + tail.size() + 5);
  line.append(kProgram).append(": ").append(words);
  if (!tail.empty()) line.append(", ").append(tail);
  line += '\n';
  if (!hold) writeHeldLine();
}

const TerminalDisplay::FileWords& TerminalDisplay::fileWords() {
  if (!words_.started) {
    words_.started = Tr("{}: started ({})");
    words_.done = Tr("{}: done ({})");
    words_.byte = Tr("{} byte");
    words_.bytes = Tr("{} bytes");
  }
  return words_;
}

std::string TerminalDisplay::byteCount(uint64_t bytes) {
  return Format(bytes == 1 ? fileWords().byte : fileWords().bytes, {std::to_string(bytes)});
}

void TerminalDisplay::showMessage(const std::string& text) {
  std::string line = stripMarker(text);
  if (verbosity_ != Verbosity::Verbose && !anyFile_ && isWaitingText(line)) {
    // Nothing has happened yet: the usual start of a transfer, not an error, and said
    // once in words rather than in the protocol's ("wait ZRINIT", "TIMEOUT").
    if (waitingShown_) return;
    waitingShown_ = true;
    line = role_ == TransferRole::Receiving ? Tr("Waiting for the sender")
                                            : Tr("Waiting for the receiver");
  }
  if (events_) events_->message("status", line);
  if (!showsLines()) return;
  for (const std::string& shown : repeats_.take(EscapeControls(line))) writeStatus(shown);
}

void TerminalDisplay::writeStatus(const std::string& line) {
  if (drawsBar() && verbosity_ != Verbosity::Verbose) {
    if (resultShown_ && !messageLine_) closeFileLine();
    status_ = line;
    redraw(true);
    return;
  }
  // Verbose: each status on its own line, above the bar when there is one.
  finishLine();
  std::fprintf(out_, "%s: %s\n", kProgram, line.c_str());
  std::fflush(out_);
  if (drawsBar() && fileOpen_ && !resultShown_) redraw(true);
}

void TerminalDisplay::showOk() {
  // Data flows again: an earlier problem's words go. "OK" is kept for a file that is
  // done, so the line says nothing until then.
  if (drawsBar() && fileOpen_ && !resultShown_ && !status_.empty()) {
    status_.clear();
    redraw(true);
  }
}

void TerminalDisplay::closeFileLine() {
  finishLine();
  messageLine_ = true;
  status_.clear();
}

void TerminalDisplay::redraw(bool force) {
  if (!drawsBar()) return;
  if (!fileOpen_ && status_.empty()) return;  // nothing to show between files
  uint64_t now = clock_.nowMs();
  if (!force && drawn_ && now - lastDrawMs_ < 100) return;  // at most ten redraws a second
  lastDrawMs_ = now;
  drawn_ = true;

  std::string line;
  if (fileOpen_ && !messageLine_) line = fileColumns(now);
  if (!status_.empty()) line += (line.empty() ? "" : "  ") + status_;
  line = cutColumns(line, terminalWidth(out_) - 1);
  std::fprintf(out_, "\r%s\x1b[K", line.c_str());
  std::fflush(out_);
  lineOpen_ = true;
}

std::string TerminalDisplay::fileColumns(uint64_t now) const {
  std::string line = name_;
  const int64_t total = total_;
  if (size_ > 0 || total > 0) line += "  " + sizeText(size_ ? size_ : uint64_t(total));
  if (total > 0) {
    int64_t pct = done_ * 100 / total;
    if (pct > 100) pct = 100;
    if (pct < 0) pct = 0;
    char bar[32];
    int filled = int(pct / 5);
    for (int i = 0; i < 20; ++i) bar[i] = i < filled ? '#' : '.';
    bar[20] = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "  [%s] %3d%%", bar, int(pct));
    line += buf;
  } else if (done_ > 0) {
    line += "  " + sizeText(uint64_t(done_));
  }
  uint64_t ms = now - fileStartMs_;
  if (std::string rate = rateText(uint64_t(done_ > 0 ? done_ : 0), ms); !rate.empty())
    line += "  " + rate;
  return line;
}

// --- CliFrontEnd ---

void CliFrontEnd::MessageBox(const std::string& text, const std::string& caption,
                             MessageIcon icon) {
  bool blankCaption = caption.find_first_not_of(' ') == std::string::npos;
  if (events_) {
    events_->message(icon == MessageIcon::Information ? "info" : "error",
                     blankCaption ? text : caption + ": " + text);
    return;
  }
  if (display_) display_->finishLine();
  const std::string shown = EscapeControls(text);
  if (blankCaption) std::fprintf(out_, "%s: %s\n", kProgram, shown.c_str());
  else std::fprintf(out_, "%s: %s: %s\n", kProgram, EscapeControls(caption).c_str(), shown.c_str());
  std::fflush(out_);
}

}  // namespace kestrel::cli
