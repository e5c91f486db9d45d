// What the subcommands of kestrelink-cli share: the common options, the device root,
// host <-> device paths for file arguments, the port start-up with this run's overrides,
// the terminal progress display, the CLI front end, Ctrl-C, and the exit status.
//
// A subcommand's shape:
//
//   CommonOptions common;
//   for (int i = 0; i < argc; ++i) {
//     std::string error;
//     OptionParse p = ParseCommonOption(argc, argv, i, common, error);
//     if (p == OptionParse::Consumed) continue;
//     if (p == OptionParse::Error) return UsageError(error);
//     if (p == OptionParse::Help) return PrintUsage();
//     ... its own options and arguments (argv[i]) ...
//   }
//   CliSession cli(common);
//   if (int rc = cli.prepare(); rc != kExitOk) return rc;       // root
//   std::string folder, error;
//   if (!cli.toDevicePath(dir, folder, error)) return UsageError(error);
//   if (int rc = cli.openPort(); rc != kExitOk) return rc;      // port, reader thread
//   cli.engine().session.CurrentFolder = folder;
//   return cli.run(TransferRole::Receiving, [&] {
//     cli.engine().receiver.RunReceiver();
//     return cli.engine().receiver.outcome();
//   });
//
// Everything runs on the main thread, except the line reader thread the Engine starts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "engine/session_context.h"
#include "engine/transfer_outcome.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

namespace kestrel {
class Engine;
class FileSystem;
class PortSetup;
struct TransferOptions;
}  // namespace kestrel

namespace kestrel::cli {

// The options every transfer subcommand takes. Unset optionals keep the stored setting.
struct CommonOptions {
  std::string port;                  // --port DEV ("-", "pty" or a device); empty: not given
  std::optional<uint32_t> baud;      // --baud N
  std::optional<uint8_t> parity;     // --parity none|odd|even: 0, 1, 2
  std::optional<uint8_t> stopBits;   // --stop-bits 1|1.5|2: 0, 1, 2
  std::optional<int32_t> handshake;  // --handshake none|rts-cts|xon-xoff: 0, 1, 2
  FileType fileType = FileType::Default;  // --type default|text|binary
  bool namesEuc = false;             // --names-euc
  bool convertContents = false;      // --convert-contents
  bool escapeAll = false;            // --escape-all
  std::string root;                  // --root DIR; empty: not given
};

enum class OptionParse {
  NotCommon,  // argv[i] is not a common option: the subcommand handles it
  Consumed,   // a common option (and its value) was taken; i is at its last word
  Error,      // a common option with a bad or missing value; error says what
  Help,       // --help or -h
};

// Looks at argv[i]. Options take their value as the next word or after "=".
OptionParse ParseCommonOption(int argc, char** argv, int& i, CommonOptions& options, std::string& error);
// Takes the value of option argv[i] (next word or after "="); false when missing.
bool TakeOptionValue(int argc, char** argv, int& i, std::string& value);
// A whole decimal number within [min, max]; false otherwise.
bool ParseNumber(const std::string& text, long min, long max, long& value);

// "kestrelink-cli: <message>" and a pointer to --help on stderr; returns kExitUsage.
int UsageError(const std::string& message);
// The usage text on stdout; returns kExitOk.
int PrintUsage();
extern const char kUsageText[];

// The device root of the command-line tool: --root, else $KESTRELINK_ROOT, else "/".
std::string ResolveRoot(const CommonOptions& options);

// Applies the line overrides (baud, parity, stop bits, handshake through applyHandshake)
// and the kanji/ZMODEM flags to options.
void ApplyOverrides(const CommonOptions& common, TransferOptions& options);

// The exit status for how a transfer ended: Success 0, Cancelled 130, else 1.
int ExitStatusFor(TransferOutcome outcome);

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

// Everything one run of a transfer subcommand needs. Owns the file system, the engine,
// the port set-up (and through it the port), the display and the front end.
class CliSession {
 public:
  explicit CliSession(CommonOptions options);
  ~CliSession();

  // Sets up the device root. kExitOk, or kExitUsage when the root is not a folder.
  int prepare();
  // A host path (relative to the working folder, or absolute) -> its device path.
  // false with a message when it does not lie below the root.
  bool toDevicePath(const std::string& hostPath, std::string& devicePath, std::string& error) const;
  // And back: a device path -> its host path.
  bool toHostPath(const std::string& devicePath, std::string& hostPath) const;

  // Opens the port with this run's overrides and starts the reader thread. For "pty"
  // prints "kestrelink-cli: partner device: /dev/pts/N" on stderr. kExitOk, or kExitPort
  // (the reason already shown).
  int openPort();
  // Test seam: use this port instead of opening --port.
  void adoptPort(std::unique_ptr<SerialPort> port);
  // The option store file (default: the user's); tests point it elsewhere.
  void setOptionStorePath(std::string path) { storePath_ = std::move(path); }

  // Runs a transfer on this thread: sets the role, registers the display, clears the
  // side's cancel request, sets lineBusy, installs the Ctrl-C/SIGTERM handler that sets
  // the side's cancel request, and maps the outcome to the exit status.
  int run(TransferRole role, const std::function<TransferOutcome()>& transfer);

  Engine& engine();
  FileSystem& fileSystem();
  PortSetup& portSetup();
  TerminalDisplay& display();
  const CommonOptions& options() const { return options_; }

 private:
  CommonOptions options_;
  std::string storePath_;
  std::unique_ptr<FileSystem> fs_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<PortSetup> port_;
  std::unique_ptr<TerminalDisplay> display_;
  std::unique_ptr<CliFrontEnd> frontEnd_;
  std::unique_ptr<SerialPort> adopted_;
};

}  // namespace kestrel::cli
