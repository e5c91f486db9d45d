/*
 * Parses the options kestrelink-cli's commands share, shows transfer progress on standard error,
 * and owns the objects one transfer run needs. ParseCommonOption fills a CommonOptions from the
 * argument list. CliSession::prepare resolves the device root and builds, in order, the file
 * system, the engine, the display, the front end and the port setup; openPort runs prepare if that
 * has not happened yet, then applies the options as overrides and opens the line. run points
 * Ctrl-C and SIGTERM at the role's cancel flag for the length of one transfer and turns its
 * outcome into an exit status. TerminalDisplay redraws one status line in place on a terminal, and
 * otherwise writes one line per event.
 */
#include "cli/cli_common.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/user_folders.h"
#include "serial/port_setup.h"

namespace kestrel::cli {

// Written to standard output by PrintUsage.
const char kUsageText[] =
    "Usage: kestrelink-cli receive [--dir DIR] [options]\n"
    "       kestrelink-cli send [options] FILE...\n"
    "       kestrelink-cli convert --to euc-jp|shift-jis IN OUT\n"
    "\n"
    "Options:\n"
    "  --port DEV          serial device; '-' is standard input/output, 'pty' makes a\n"
    "                      virtual null-modem and prints the path the partner opens\n"
    "  --baud N            line speed\n"
    "  --parity none|odd|even      --stop-bits 1|1.5|2\n"
    "  --handshake none|rts-cts|xon-xoff\n"
    "  --type default|text|binary  how files are transferred\n"
    "  --names-euc         the partner's file names are EUC-JP\n"
    "  --convert-contents  convert text contents between Shift-JIS and EUC-JP\n"
    "  --escape-all        escape all control characters on the line\n"
    "  --root DIR          the folder that stands for the device root (default /)\n"
    "  receive: --dir DIR (default the current folder), --ack-interval N (1..51200)\n"
    "  send:    --window N | --no-window\n"
    "  --help, --version\n"
    "\n"
    "The device comes from --port, else $KESTRELINK_PORT, else the stored setting, else\n"
    "/dev/ttyS0. Settings given here apply to this run only.\n"
    "\n"
    "Exit status: 0 every file done, 1 the transfer failed, 2 usage error,\n"
    "3 the port could not be opened, 130 cancelled.\n";

namespace {

constexpr char kProgram[] = "kestrelink-cli";

// The cancel request Ctrl-C sets while a transfer runs. A signal handler can reach
// nothing else, so this one pointer is process-wide; it is null outside run().
std::atomic<std::atomic<bool>*> gCancelTarget{nullptr};
// Counts the signals seen during the current run; run sets it back to zero before installing the
// handlers.
volatile sig_atomic_t gSignals = 0;

// The first signal only raises the cancel flag, so the transfer ends through its own path. The
// second calls _exit, which may be called from a handler and skips destructors and atexit work.
void onSignal(int) {
  gSignals = gSignals + 1;
  if (gSignals >= 2) _exit(kExitCancelled);  // a second Ctrl-C: the user means it
  if (std::atomic<bool>* target = gCancelTarget.load()) target->store(true);
}

bool isFlag(const std::string& arg, const char* name) { return arg == name; }

// 1023 gives "1023 B", 1536 gives "1.5 KB" and 3145728 gives "3.0 MB".
std::string sizeText(uint64_t bytes) {
  char buf[32];
  if (bytes < 1024) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KB", double(bytes) / 1024);
  else std::snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / (1024 * 1024));
  return buf;
}

// "Waiting _" becomes "Waiting"; text shorter than two bytes comes back unchanged.
std::string stripMarker(std::string text) {
  // The status line's alternation marker helps a window show that a repeated message
  // is new; on separate lines it is noise.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, " _") == 0) text.resize(text.size() - 2);
  return text;
}

// Falls back to 80 columns when out is not a terminal, when the ioctl fails, or when it reports
// fewer than 20 columns.
int terminalWidth(std::FILE* out) {
  winsize ws{};
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
  return 80;
}

// Cuts a UTF-8 text to at most `columns` characters (each character one column).
std::string cutColumns(const std::string& s, int columns) {
  // Counts only lead bytes (those not of the form 10xxxxxx) and cuts before the lead byte that
  // would exceed the limit, so no multibyte character is split. For "資料ab" with columns 3 the cut
  // falls before "b" at byte 7, giving "資料a".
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

// "--baud=9600" yields "9600" and leaves i alone. "--baud 9600" moves i onto the value, so the
// caller's loop steps past it. Everything after the first '=' is the value, so "--port=" yields an
// empty value.
bool TakeOptionValue(int argc, char** argv, int& i, std::string& value) {
  const char* arg = argv[i];
  if (const char* eq = std::strchr(arg, '=')) {
    value = eq + 1;
    return true;
  }
  if (i + 1 >= argc) return false;
  value = argv[++i];
  return true;
}

// Accepts digits only, with no sign or spaces; leading zeros are fine, so "0115200" is 115200. At
// most 18 digits keeps v within a 64-bit long.
bool ParseNumber(const std::string& text, long min, long max, long& value) {
  if (text.empty() || text.size() > 18) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  value = v;
  return true;
}

// NotCommon tells the caller the argument is not one of these and can be tried against its own
// options. Error leaves the reason in error.
OptionParse ParseCommonOption(int argc, char** argv, int& i, CommonOptions& o, std::string& error) {
  std::string arg = argv[i];
  std::string name = arg.substr(0, arg.find('='));
  bool hasInlineValue = name.size() != arg.size();
  if (arg == "--help" || arg == "-h") return OptionParse::Help;

  // A pointer to member lets one loop set whichever boolean the flag names.
  struct Flag {
    const char* name;
    bool CommonOptions::*field;
  };
  static const Flag kFlags[] = {{"--names-euc", &CommonOptions::namesEuc},
                                {"--convert-contents", &CommonOptions::convertContents},
                                {"--escape-all", &CommonOptions::escapeAll}};
  for (const auto& f : kFlags) {
    if (!isFlag(name, f.name)) continue;
    // "--names-euc=1" is refused rather than read as true.
    if (hasInlineValue) {
      error = std::string(f.name) + " takes no value";
      return OptionParse::Error;
    }
    o.*f.field = true;
    return OptionParse::Consumed;
  }

  static const char* const kValued[] = {"--port", "--baud", "--parity", "--stop-bits", "--handshake", "--type", "--root"};
  bool valued = false;
  for (const char* v : kValued) valued = valued || name == v;
  if (!valued) return OptionParse::NotCommon;

  std::string value;
  // An empty value is an error here, whether given as "--port=" or as an empty next argument.
  if (!TakeOptionValue(argc, argv, i, value) || value.empty()) {
    error = name + " needs a value";
    return OptionParse::Error;
  }
  // The word's position in the list becomes the stored code, so the order of the words fixes the
  // numbers. For example, "--parity odd" stores 1, "--stop-bits 1.5" stores 1 and "--type binary"
  // stores 2.
  auto choose = [&](std::initializer_list<const char*> words, int& out) {
    int index = 0;
    for (const char* w : words) {
      if (value == w) {
        out = index;
        return true;
      }
      ++index;
    }
    error = "invalid value for " + name + ": '" + value + "'";
    return false;
  };
  int chosen = 0;
  if (name == "--port") {
    o.port = value;
  } else if (name == "--root") {
    o.root = value;
  } else if (name == "--baud") {
    long rate;
    // Any whole number from 1 to 4000000 is accepted; it is not checked against a list of standard
    // rates.
    if (!ParseNumber(value, 1, 4000000, rate)) {
      error = "invalid value for --baud: '" + value + "' (a line speed such as 115200)";
      return OptionParse::Error;
    }
    o.baud = uint32_t(rate);
  } else if (name == "--parity") {
    if (!choose({"none", "odd", "even"}, chosen)) return OptionParse::Error;
    o.parity = uint8_t(chosen);
  } else if (name == "--stop-bits") {
    if (!choose({"1", "1.5", "2"}, chosen)) return OptionParse::Error;
    o.stopBits = uint8_t(chosen);
  } else if (name == "--handshake") {
    if (!choose({"none", "rts-cts", "xon-xoff"}, chosen)) return OptionParse::Error;
    o.handshake = chosen;
  } else if (name == "--type") {
    if (!choose({"default", "text", "binary"}, chosen)) return OptionParse::Error;
    o.fileType = static_cast<FileType>(chosen);
  }
  return OptionParse::Consumed;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(), kProgram);
  return kExitUsage;
}

int PrintUsage() {
  std::fputs(kUsageText, stdout);
  return kExitOk;
}

// Precedence: --root, then a non-empty KESTRELINK_ROOT, then "/".
std::string ResolveRoot(const CommonOptions& options) {
  if (!options.root.empty()) return options.root;
  if (const char* env = std::getenv("KESTRELINK_ROOT"); env && *env) return env;
  return "/";
}

// Only options actually given replace the stored settings. The three flags can only switch
// features on, never off. A handshake choice is also passed to applyHandshake with the DCB.
void ApplyOverrides(const CommonOptions& c, TransferOptions& o) {
  if (c.baud) o.dcb.BaudRate = *c.baud;
  if (c.parity) o.dcb.Parity = *c.parity;
  if (c.stopBits) o.dcb.StopBits = *c.stopBits;
  if (c.handshake) {
    o.handshakeType = *c.handshake;
    applyHandshake(*c.handshake, o.dcb);
  }
  if (c.namesEuc) o.fileNamesEuc = 1;
  if (c.convertContents) o.convertContents = 1;
  if (c.escapeAll) o.zmodem.escapeAllControl = 1;
}

// Every outcome other than Success and Cancelled counts as a failed transfer.
int ExitStatusFor(TransferOutcome outcome) {
  switch (outcome) {
    case TransferOutcome::Success: return kExitOk;
    case TransferOutcome::Cancelled: return kExitCancelled;
    default: return kExitFailed;
  }
}

// --- TerminalDisplay ---

TerminalDisplay::TerminalDisplay(std::FILE* out, bool isTerminal, SessionContext& session, Clock& clock)
    : out_(out), terminal_(isTerminal), session_(session), clock_(clock) {}

// Ends an open status line, so later output starts on a fresh line.
TerminalDisplay::~TerminalDisplay() { finishLine(); }

// Writes the newline only if a redraw has left the cursor on the status line.
void TerminalDisplay::finishLine() {
  if (lineOpen_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  lineOpen_ = false;
}

// Closes the previous file's line and resets the per-file counters. Clearing drawn_ means the next
// redraw is not held back by the ten-per-second limit.
void TerminalDisplay::SetFileName(const std::string& name) {
  finishLine();
  name_ = name;
  size_ = 0;
  done_ = 0;
  status_.clear();
  drawn_ = false;
  fileStartMs_ = clock_.nowMs();
  lastDrawMs_ = 0;
  if (terminal_) redraw(true);
}

void TerminalDisplay::SetTypeText(const std::string& text) { type_ = text; }

// Off a terminal the "started" line is written only once a file name is set.
void TerminalDisplay::SetSizeText(uint32_t bytes) {
  size_ = bytes;
  if (terminal_) {
    redraw(true);
  } else if (!name_.empty()) {
    std::fprintf(out_, "%s: %s: %s (%u bytes)%s%s\n", kProgram, name_.c_str(), "started", bytes,
                 type_.empty() ? "" : ", ", type_.c_str());
    std::fflush(out_);
  }
}

// A file is complete once progressTotal is positive and bytesDone reaches it. On a terminal that
// forces a redraw, so the 100% state is not lost to the throttle. Off a terminal, drawn_ guards
// the single "done" line; 50000 bytes in 2000 ms gives 25000 bytes a second, shown as "24.4 KB/s".
void TerminalDisplay::SetProgress(int32_t bytesDone) {
  done_ = bytesDone;
  int32_t total = session_.progressTotal.load();
  bool complete = total > 0 && bytesDone >= total;
  if (terminal_) {
    redraw(complete);
  } else if (complete && !drawn_) {
    drawn_ = true;  // the "done" line is written once per file
    uint64_t ms = clock_.nowMs() - fileStartMs_;
    std::string rate = ms > 0 ? sizeText(uint64_t(bytesDone) * 1000 / ms) + "/s" : "";
    std::fprintf(out_, "%s: %s: done (%d bytes%s%s)\n", kProgram, name_.c_str(), bytesDone,
                 rate.empty() ? "" : ", ", rate.c_str());
    std::fflush(out_);
  }
}

void TerminalDisplay::ShowMessage(const std::string& text) {
  std::string line = stripMarker(text);
  if (terminal_) {
    status_ = line;
    redraw(true);
  } else {
    std::fprintf(out_, "%s: %s\n", kProgram, line.c_str());
    std::fflush(out_);
  }
}

void TerminalDisplay::ShowOk() {
  if (terminal_) {
    status_ = "OK";
    redraw(true);
  }
}

// A blank leaves an "OK" in place.
void TerminalDisplay::ShowBlank() {
  if (terminal_ && status_ != "OK") {
    status_.clear();
    redraw(true);
  }
}

// The size shown is size_ if set, else the total. The bar has 20 cells, one per 5%: done 25600 of
// 51200 gives 50%, ten '#' and ten '.'. The percentage is clamped to 0..100 in case done_ runs
// past the total or is negative.
void TerminalDisplay::redraw(bool force) {
  uint64_t now = clock_.nowMs();
  if (!force && drawn_ && now - lastDrawMs_ < 100) return;  // at most ten redraws a second
  lastDrawMs_ = now;
  drawn_ = true;

  std::string line = name_.empty() ? std::string("-") : name_;
  int32_t total = session_.progressTotal.load();
  if (size_ > 0 || total > 0) line += "  " + sizeText(size_ ? size_ : uint32_t(total));
  if (total > 0) {
    int64_t pct = int64_t(done_) * 100 / total;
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
  if (done_ > 0 && ms > 0) line += "  " + sizeText(uint64_t(done_) * 1000 / ms) + "/s";
  if (!status_.empty()) line += "  " + status_;
  // Cut one column short of the width so the text fits the row; "\r" returns to the row's start
  // and "\x1b[K" erases what a longer earlier line left behind.
  line = cutColumns(line, terminalWidth(out_) - 1);
  std::fprintf(out_, "\r%s\x1b[K", line.c_str());
  std::fflush(out_);
  lineOpen_ = true;
}

// --- CliFrontEnd ---

void CliFrontEnd::MessageBox(const std::string& text, const std::string& caption, MessageIcon) {
  // Ends the progress line first so the message does not run into it. A caption that is empty or
  // all spaces is left out.
  if (display_) display_->finishLine();
  bool blankCaption = caption.find_first_not_of(' ') == std::string::npos;
  if (blankCaption) std::fprintf(out_, "%s: %s\n", kProgram, text.c_str());
  else std::fprintf(out_, "%s: %s: %s\n", kProgram, caption.c_str(), text.c_str());
  std::fflush(out_);
}

// --- CliSession ---

CliSession::CliSession(CommonOptions options) : options_(std::move(options)) {}

// Clears the session's pointers to the display and front end, which this object owns and destroys,
// before the port and engine go.
CliSession::~CliSession() {
  if (engine_) {
    engine_->session.currentReceiveDialog = nullptr;
    engine_->session.currentSendDialog = nullptr;
    engine_->session.frontEnd = nullptr;
  }
  port_.reset();  // stops the reader thread before the engine goes
  if (display_) display_->finishLine();
}

// realpath makes a relative or linked root absolute; anything that is not a folder is a usage
// error (exit 2). The display reads the engine's session, and the front end is registered in it,
// so the engine must exist first.
int CliSession::prepare() {
  std::string root = ResolveRoot(options_);
  char resolved[PATH_MAX];
  struct stat st{};
  if (!realpath(root.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
    return UsageError("the device root is not a folder: " + root);
  fs_ = std::make_unique<FileSystem>(resolved);
  engine_ = std::make_unique<Engine>(*fs_);
  display_ = std::make_unique<TerminalDisplay>(stderr, isatty(STDERR_FILENO) != 0, engine_->session,
                                               SystemClock::instance());
  frontEnd_ = std::make_unique<CliFrontEnd>(stderr, options_.fileType, display_.get());
  engine_->session.frontEnd = frontEnd_.get();
  LookUpPersonalFolder(engine_->session, *fs_);
  port_ = std::make_unique<PortSetup>(*engine_, storePath_);
  return kExitOk;
}

// A relative path is joined to the current folder before conversion. The error names the root from
// the options when prepare has not run.
bool CliSession::toDevicePath(const std::string& hostPath, std::string& devicePath, std::string& error) const {
  std::string absolute = hostPath;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      error = "cannot tell the current folder";
      return false;
    }
    absolute = std::string(cwd) + "/" + hostPath;
  }
  if (fs_ && fs_->toDevicePath(absolute, devicePath)) return true;
  error = hostPath + ": not below the device root " + (fs_ ? fs_->hostRoot() : ResolveRoot(options_));
  return false;
}

bool CliSession::toHostPath(const std::string& devicePath, std::string& hostPath) const {
  return fs_ && fs_->toHostPath(devicePath, hostPath);
}

// Held until openPort hands it to the port setup.
void CliSession::adoptPort(std::unique_ptr<SerialPort> port) { adopted_ = std::move(port); }

// prepare fails only with a usage error, hence kExitUsage. The overrides are copied into the
// lambda, so later changes to options_ do not reach it.
int CliSession::openPort() {
  if (!port_ && prepare() != kExitOk) return kExitUsage;
  // A closed standard output or line must give a write error, not end the program.
  signal(SIGPIPE, SIG_IGN);
  port_->setPortOverride(options_.port);
  if (adopted_) port_->adoptPort(std::move(adopted_));
  CommonOptions overrides = options_;
  port_->setOverrides([overrides](TransferOptions& o) { ApplyOverrides(overrides, o); });
  if (!port_->initSerialPort()) {
    // The message above names the device; the system's reason helps most often
    // ("Permission denied": the user is not in the device's group).
    if (!port_->openError().empty())
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, port_->portName.c_str(), port_->openError().c_str());
    return kExitPort;
  }
  // A partner path is printed only when there is one, such as for --port pty, so the other program
  // knows which device to open.
  if (!port_->partnerPath().empty()) {
    std::fprintf(stderr, "%s: partner device: %s\n", kProgram, port_->partnerPath().c_str());
    std::fflush(stderr);
  }
  return kExitOk;
}

// Resets the role's cancel flag and puts the display in the role's dialog slot before the handlers
// go in. SA_RESTART lets system calls interrupted by Ctrl-C resume instead of failing with EINTR.
// lineBusy covers only the transfer itself. gCancelTarget is cleared after the old handlers are
// back, so onSignal no longer sees this run's flag.
int CliSession::run(TransferRole role, const std::function<TransferOutcome()>& transfer) {
  SessionContext& s = engine_->session;
  s.role = role;
  std::atomic<bool>& cancel = role == TransferRole::Receiving ? s.receiveCancel : s.sendCancel;
  std::atomic<ProgressDisplay*>& slot =
      role == TransferRole::Receiving ? s.currentReceiveDialog : s.currentSendDialog;
  cancel = false;
  slot = display_.get();

  gSignals = 0;
  gCancelTarget = &cancel;
  struct sigaction action{}, oldInt{}, oldTerm{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);

  s.lineBusy = true;
  TransferOutcome outcome = TransferOutcome::Failed;
  try {
    outcome = transfer();
  } catch (const TransferCancelled&) {
    outcome = TransferOutcome::Cancelled;  // a cancel that escaped the transfer's own abort path
  }
  s.lineBusy = false;

  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  gCancelTarget = nullptr;
  slot = nullptr;
  display_->finishLine();
  return ExitStatusFor(outcome);
}

// These accessors dereference without checking, so prepare or openPort must have succeeded first.
Engine& CliSession::engine() { return *engine_; }
FileSystem& CliSession::fileSystem() { return *fs_; }
PortSetup& CliSession::portSetup() { return *port_; }
TerminalDisplay& CliSession::display() { return *display_; }

}  // namespace kestrel::cli
