#include "cli/cli_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "cli/engine_words.h"
#include "cli/json_events.h"
#include "cli/port_words.h"
#include "cli/translate.h"
#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/printable_text.h"
#include "platform/user_folders.h"
#include "port_setup/port_setup.h"
#include "settings/settings_file.h"

namespace kestrel::cli {
namespace {

// The engine whose transfer Ctrl-C cancels while it runs, and the side. A signal handler
// can reach nothing else, so these are process-wide; the engine is null outside run().
// The cancel request is a lock-free atomic store.
std::atomic<Engine*> gCancelTarget{nullptr};

// A relative path that is lexically normal as it stands: components that are neither
// empty, "." nor "..", and no trailing separator. Joined to the working folder, such a
// name is the absolute path already, which a batch of many files should not pay to take
// apart and build again for each name.
bool plainRelative(const std::string& p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  for (size_t start = 0; start <= p.size();) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    const size_t length = end - start;
    if (length == 0 || (length == 1 && p[start] == '.') ||
        (length == 2 && p[start] == '.' && p[start + 1] == '.'))
      return false;
    start = end + 1;
  }
  return true;
}

std::atomic<TransferRole> gCancelSide{TransferRole::Receiving};
volatile sig_atomic_t gSignals = 0;

void onSignal(int) {
  gSignals = gSignals + 1;
  if (gSignals >= 2) _exit(kExitCancelled);  // a second Ctrl-C: the user means it
  if (Engine* target = gCancelTarget.load()) target->requestCancel(gCancelSide.load());
}

}  // namespace

int ExitStatusFor(TransferOutcome outcome) {
  switch (outcome) {
    case TransferOutcome::Success: return kExitOk;
    case TransferOutcome::Cancelled: return kExitCancelled;
    case TransferOutcome::Failed: return kExitFailed;
  }
  return kExitFailed;
}

std::string FailureText(const TransferFailure& failure, TransferRole side, bool partnerAnswered) {
  using Kind = TransferFailure::Kind;
  const bool receiving = side == TransferRole::Receiving;
  const std::string file = EscapeControls(failure.file.filename().string());
  // Where in the file the line gave out, when the engine knows it.
  const std::string where = failure.position >= 0 && !file.empty()
                                ? Format(Tr("; the last byte confirmed was {} of '{}'"),
                                         {std::to_string(failure.position), file})
                                : std::string();
  const std::string detail = EscapeControls(failure.detail);
  switch (failure.kind) {
    case Kind::None: return detail;
    case Kind::Cancelled: return "";
    case Kind::PartnerCancelled:
      return (receiving ? Tr("the sender cancelled the transfer")
                        : Tr("the receiver cancelled the transfer")) +
             where;
    case Kind::PartnerSilent:
      if (!receiving && !partnerAnswered)
        return Tr(
            "no receiver answered (start rz or another receiving program on the other "
            "side first)");
      return (receiving ? Tr("the sender stopped sending") : Tr("the receiver stopped answering")) +
             where;
    case Kind::PartnerClosed:
      return (receiving ? Tr("the sender closed its end of the line")
                        : Tr("the receiver closed its end of the line")) +
             where;
    case Kind::LineErrors: return Tr("too many errors on the line") + where;
    case Kind::PortLost: return Tr("the port was lost");
    case Kind::DiskFull:
      return file.empty() ? Tr("the disk is full")
                          : Format(Tr("the disk is full: '{}' could not be saved"), {file});
    case Kind::WriteError:
      return file.empty() ? Tr("a received file could not be written to the disk")
                          : Format(Tr("'{}' could not be written to the disk"), {file});
    // These name what they are about in the engine's words: a file's name and reason,
    // the state folder's path, the protocol's own terms.
    case Kind::FileUnreadable: return Format(Tr("a file could not be read: {}"), {detail});
    case Kind::FileNotStored: return Format(Tr("a file could not be saved: {}"), {detail});
    case Kind::LogUnavailable:
      return Format(Tr("the receive log could not be created: {}"), {detail});
    case Kind::Protocol:
      return Format(receiving ? Tr("the sender did not keep to the protocol: {}")
                              : Tr("the receiver did not keep to the protocol: {}"),
                    {detail});
  }
  return detail;
}

CliSession::CliSession(CommonOptions options) : options_(std::move(options)) {}

CliSession::~CliSession() {
  if (engine_) engine_->session().setFrontEnd(nullptr);
  port_.reset();  // stops the reader thread before the engine goes
  if (display_) display_->finishLine();
}

int CliSession::prepare() {
  std::string root = ResolveRoot(options_);
  char resolved[PATH_MAX];
  struct stat st {};
  if (!realpath(root.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
    return UsageError(Format(Tr("the root is not a folder: {}"), {root}));
  fs_ = std::make_unique<FileSystem>(resolved);
  engine_ = std::make_unique<Engine>(*fs_);
  display_ = std::make_unique<TerminalDisplay>(stderr, isatty(STDERR_FILENO) != 0,
                                               SystemClock::instance());
  display_->setVerbosity(options_.verbosity);
  // A job in the background draws no bar into the shell's prompt.
  display_->setForeground([] { return tcgetpgrp(STDERR_FILENO) == getpgrp(); });
  frontEnd_ = std::make_unique<CliFrontEnd>(stderr, display_.get());
  if (options_.json) {
    events_ = std::make_unique<JsonEvents>(stderr, SystemClock::instance());
    display_->setEvents(events_.get());
    frontEnd_->setEvents(events_.get());
  }
  engine_->session().setFrontEnd(frontEnd_.get());
  personalFolder_ = PersonalFolderPath(*fs_);
  port_ = std::make_unique<PortSetup>(*engine_, storePath_);
  port_->setReport(this);
  return kExitOk;
}

bool CliSession::pathBelowRoot(const std::string& argument, std::filesystem::path& path,
                               std::string& error) const {
  std::filesystem::path absolute;
  bool normal = false;  // lexically normal already
  if (argument.empty() || argument.front() != '/') {
    if (workingFolder_.empty()) {
      std::error_code cwdError;
      workingFolder_ = std::filesystem::current_path(cwdError);
      if (cwdError) {
        workingFolder_.clear();
        error = Tr("cannot tell the current folder");
        return false;
      }
    }
    normal = plainRelative(argument);
    if (normal) {
      // The working folder is absolute and normal (the system's own name for it).
      const std::string& folder = workingFolder_.native();
      absolute = folder.back() == '/' ? folder + argument : folder + '/' + argument;
    } else {
      absolute = workingFolder_ / argument;
    }
  } else {
    absolute = argument;
  }
  if (!normal) {
    // "dir/../x" as the user means it; a trailing "/" of a folder goes.
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute != absolute.root_path())
      absolute = absolute.parent_path();
  }
  if (fs_ && fs_->contains(absolute)) {
    path = std::move(absolute);
    return true;
  }
  error = Format(Tr("{}: not below the root folder {}"),
                 {EscapeControls(argument),
                  EscapeControls(fs_ ? fs_->root().string() : ResolveRoot(options_))});
  return false;
}

void CliSession::adoptPort(std::unique_ptr<SerialPort> port) { adopted_ = std::move(port); }

int CliSession::openPort(const std::string& partnerCommand) {
  if (!port_ && prepare() != kExitOk) return kExitUsage;
  // A closed standard output or line must give a write error, not end the program.
  signal(SIGPIPE, SIG_IGN);
  port_->setPortOverride(options_.port);
  if (adopted_) port_->adoptPort(std::move(adopted_));
  CommonOptions overrides = options_;
  port_->setOverrides([overrides](TransferOptions& o) { ApplyOverrides(overrides, o); });
  // Settings the device will not take make the run fail rather than transfer at a speed
  // or parity the user did not ask for.
  port_->setRefusedSettingsFail(true);
  if (!port_->initSerialPort()) {
    // The message above names the device and the system's reason, on one line.
    return kExitPort;
  }
  if (!port_->lockWarning().empty())
    say(MessageLevel::Warning, LockWarningText(port_->lockWarning()));
  if (!port_->partnerPath().empty()) {
    // Said even when quiet: without it nobody can start the partner.
    const std::string& pts = port_->partnerPath();
    say(MessageLevel::Info, Format(Tr("partner device: {}"), {pts}));
    if (!partnerCommand.empty())
      say(MessageLevel::Info,
          Format(Tr("in another terminal, run: {}"), {partnerCommand + " < " + pts + " > " + pts}));
  }
  return kExitOk;
}

void CliSession::openFailed(const OpenFailure& failure) {
  say(MessageLevel::Error, OpenFailureText(failure));
}

void CliSession::settingsWarning(const std::string& file, const SettingsWarning& warning) {
  say(MessageLevel::Warning, SettingsWarningText(file, warning));
}

void CliSession::settingsRefused(const LineApplyResult& refusal) {
  say(MessageLevel::Error, RefusalsText(refusal));
}

void CliSession::say(MessageLevel level, const std::string& text) {
  if (events_) {
    static const char* const kLevels[] = {"error", "warning", "info"};
    events_->message(kLevels[int(level)], text);
    return;
  }
  if (display_) display_->finishLine();
  if (level == MessageLevel::Warning)
    std::fprintf(stderr, "%s: %s\n", kProgram, Format(Tr("warning: {}"), {text}).c_str());
  else std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  std::fflush(stderr);
}

void CliSession::printSummary(TransferRole role, TransferOutcome outcome, int exitStatus) {
  if (!display_) return;
  display_->finishLine();
  uint64_t now = SystemClock::instance().nowMs();
  uint64_t elapsed = startMs_ != 0 && now > startMs_ ? now - startMs_ : 0;
  if (events_) {
    events_->summary(display_->filesDone(), display_->bytesDone(), elapsed, notDone_, skipped_,
                     outcome, exitStatus);
    return;
  }
  const bool cancelled = outcome == TransferOutcome::Cancelled;
  std::string line =
      SummaryLine(display_->filesDone(), display_->bytesDone(), elapsed, notDone_,
                  role == TransferRole::Sending ? Tr("not sent") : Tr("not stored"), skipped_);
  if (cancelled) line += std::string("; ") + Tr("cancelled");
  std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
  std::fflush(stderr);
}

TransferProtocol CliSession::protocolInEffect() const {
  if (options_.protocol) return *options_.protocol;
  // A damaged value is said when the port set-up loads the file; here it is the default.
  TransferOptions stored;
  SettingsFile::load(storePath_.empty() ? SettingsFile::defaultPath() : storePath_, stored);
  return stored.protocol;
}

ReceiveRequest CliSession::receiveRequest(const std::filesystem::path& folder) const {
  ReceiveRequest request;
  request.folder = folder;
  request.fileType = options_.fileType;
  request.settings = TransferSettings::From(engine_->options());
  return request;
}

SendRequest CliSession::sendRequest(std::vector<FileEntry> files) const {
  SendRequest request;
  request.files = std::move(files);
  request.fileType = options_.fileType;
  request.settings = TransferSettings::From(engine_->options());
  request.scratchFolder = personalFolder_;
  return request;
}

int CliSession::run(TransferRole role,
                    const std::function<TransferResult(TransferObserver&)>& transfer) {
  startMs_ = SystemClock::instance().nowMs();
  engine_->clearCancel(role);
  display_->setRole(role);
  if (events_)
    events_->session(role, port_->portName, engine_->options().line.speed,
                     engine_->options().protocol);

  gSignals = 0;
  gCancelSide = role;
  gCancelTarget = engine_.get();
  struct sigaction action {
  }, oldInt{}, oldTerm{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);

  const TransferResult result = transfer(*display_);

  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  gCancelTarget = nullptr;
  display_->finishLine();
  // The file on the way when the transfer ended, unless the transfer named it already.
  const TransferOutcome outcome = result.outcome;
  if (outcome != TransferOutcome::Success) {
    std::string unfinished = display_->unfinishedFile();
    bool named = false;
    for (const FileNotDone& f : notDone_) named = named || EscapeControls(f.name) == unfinished;
    if (!unfinished.empty() && !named)
      notDone_.push_back({unfinished, outcome == TransferOutcome::Cancelled ? Tr("cancelled")
                                                                            : Tr("interrupted")});
  }
  int status = ExitStatusFor(outcome);
  if (result.failure.kind == TransferFailure::Kind::PortLost)
    say(MessageLevel::Error,
        Format(Tr("{}: the port was lost"), {EscapeControls(port_->portName)}));
  if (status == kExitOk && !notDone_.empty()) status = kExitFailed;
  // The command decides the status of a receive no sender answered.
  if (result.noSender && status == kExitOk) status = kExitFailed;
  // No sender ever started: the command's own line says so, and is the last word for
  // people; a script still gets its summary.
  if (!result.noSender || events_) printSummary(role, outcome, status);
  return status;
}

void CliSession::addReceivedFiles(const TransferResult& result) {
  for (const FileReport& f : result.files) {
    if (f.outcome == FileOutcome::Skipped && f.existing == ExistingFileAction::Skipped)
      addSkipped(f.name, EngineWords(f.reason));
    else if (f.outcome == FileOutcome::Incomplete)
      addNotDone(f.name, Format(Tr("incomplete: {}"), {EngineWords(f.reason)}));
    else if (f.outcome == FileOutcome::Skipped || f.outcome == FileOutcome::Failed)
      addNotDone(f.name, f.reason.empty() ? Tr("interrupted") : EngineWords(f.reason));
  }
}

Engine& CliSession::engine() { return *engine_; }
FileSystem& CliSession::fileSystem() { return *fs_; }
PortSetup& CliSession::portSetup() { return *port_; }
TerminalDisplay& CliSession::display() { return *display_; }

}  // namespace kestrel::cli
