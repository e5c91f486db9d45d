// One run of a kestrelink-cli transfer subcommand: the root folder, the file arguments
// as paths below it, the port start-up with this run's overrides, Ctrl-C, and
// the exit status.
//
// A subcommand's shape (its options parsed by command_line.cpp):
//
//   CliSession cli(common);
//   if (int rc = cli.prepare(); rc != kExitOk) return rc;       // root
//   std::filesystem::path folder;
//   std::string error;
//   if (!cli.pathBelowRoot(dir, folder, error)) return UsageError(error);
//   if (int rc = cli.openPort(); rc != kExitOk) return rc;      // port, reader thread
//   ReceiveRequest request = cli.receiveRequest(folder);
//   TransferResult result;
//   return cli.run(TransferRole::Receiving, [&](TransferObserver& observer) {
//     return result = cli.engine().receive(request, observer);
//   });
//
// Everything runs on the main thread, except the line reader thread the Engine starts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/common_options.h"
#include "cli/terminal_display.h"
#include "engine/transfer.h"
#include "platform/serial_port.h"
#include "port_setup/port_setup.h"

namespace kestrel {
class Engine;
class FileSystem;
}  // namespace kestrel

namespace kestrel::cli {

// The exit status for how a transfer ended: Success 0, Cancelled 130, else 1.
int ExitStatusFor(TransferOutcome outcome);
// A failure of the session in the user's language, for its line on standard error (""
// when the transfer did not fail or nothing more than the outcome can be said).
// partnerAnswered: the partner was heard at all (a send that never started says so).
std::string FailureText(const TransferFailure& failure, TransferRole side,
                        bool partnerAnswered = true);

// How much a message of the run matters (its word in a JSON event).
enum class MessageLevel { Error, Warning, Info };

// Everything one run of a transfer subcommand needs. Owns the file system, the engine,
// the port set-up (and through it the port), the display and the front end. What the
// port set-up reports it says as the run's messages (port_words.h).
class CliSession : private StartupReport {
 public:
  explicit CliSession(CommonOptions options);
  ~CliSession();

  // Sets up the root folder. kExitOk, or kExitUsage when the root is not a folder.
  int prepare();
  // A path as the user typed it (relative to the working folder, or absolute) -> the
  // absolute path, "." and ".." taken away as the user means them. false with a message
  // when it does not lie below the root.
  bool pathBelowRoot(const std::string& argument, std::filesystem::path& path,
                     std::string& error) const;

  // Opens the port with this run's overrides and starts the reader thread. For "pty"
  // prints "kestrelink-cli: partner device: /dev/pts/N" on stderr and, when
  // partnerCommand is given ("sz FILE", "rz"), the other end's command ready to copy
  // with that device filled in. kExitOk, or kExitPort (the reason already shown).
  int openPort(const std::string& partnerCommand = "");
  // Test seam: use this port instead of opening --port.
  void adoptPort(std::unique_ptr<SerialPort> port);
  // The option store file (default: the user's); tests point it elsewhere.
  void setOptionStorePath(std::string path) { storePath_ = std::move(path); }

  // The protocol of this run: --protocol, else the stored setting (read from the
  // settings file, so that a usage error comes before the port is opened).
  TransferProtocol protocolInEffect() const;

  // The requests of this run: the command line's type and the stored options (with the
  // run's overrides applied by openPort).
  ReceiveRequest receiveRequest(const std::filesystem::path& folder) const;
  SendRequest sendRequest(std::vector<FileEntry> files) const;

  // Runs a transfer on this thread: clears the side's cancel request, installs the
  // Ctrl-C/SIGTERM handler that sets it, hands the display to the transfer as its
  // observer, and maps the result to the exit status (a lost port is said on stderr).
  // Ends with the summary line (files done, bytes, time and rate, the files not done,
  // "cancelled" after Ctrl-C), unless no sender ever started: then the command says so.
  // A run that succeeded but left files out (notDone) exits 1.
  int run(TransferRole role, const std::function<TransferResult(TransferObserver&)>& transfer);

  // A file of this run that did not go or arrive (named before the transfer, or by the
  // transfer callback); it is listed in the summary and makes the exit status 1.
  void addNotDone(std::string name, std::string why) {
    notDone_.push_back({std::move(name), std::move(why)});
  }
  const std::vector<FileNotDone>& notDone() const { return notDone_; }
  const std::vector<FileNotDone>& skipped() const { return skipped_; }
  // A received file left out by the rule for existing files (the user's or the
  // sender's): listed in the summary as skipped, and no failure.
  void addSkipped(std::string name, std::string why) {
    skipped_.push_back({std::move(name), std::move(why)});
  }
  // The files of a receive the batch went on without, or that arrived short: not done,
  // with the reason; those the rule for existing files left out: skipped.
  void addReceivedFiles(const TransferResult& result);
  // The summary: its line (with "cancelled" after Ctrl-C), or its JSON event with the
  // outcome and exit status. Also for a run that ends before any transfer.
  void printSummary(TransferRole role, TransferOutcome outcome, int exitStatus);
  // A message of the run on standard error: "kestrelink-cli: <text>" (a warning says
  // so), or a JSON message event. Shown also when quiet.
  void say(MessageLevel level, const std::string& text);

  Engine& engine();
  FileSystem& fileSystem();
  PortSetup& portSetup();
  TerminalDisplay& display();
  const CommonOptions& options() const { return options_; }

 private:
  void openFailed(const OpenFailure& failure) override;
  void settingsWarning(const std::string& file, const SettingsWarning& warning) override;
  void settingsRefused(const LineApplyResult& refusal) override;

  CommonOptions options_;
  std::string storePath_;
  std::filesystem::path personalFolder_;  // the user's own folder (below the root)
  std::unique_ptr<FileSystem> fs_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<PortSetup> port_;
  std::unique_ptr<TerminalDisplay> display_;
  std::unique_ptr<CliFrontEnd> frontEnd_;
  std::unique_ptr<JsonEvents> events_;  // --json only
  std::unique_ptr<SerialPort> adopted_;
  std::vector<FileNotDone> notDone_;
  std::vector<FileNotDone> skipped_;
  uint64_t startMs_ = 0;
  // The working folder, asked once: the run never changes it, and a batch of a
  // thousand names would ask a thousand times.
  mutable std::filesystem::path workingFolder_;
};

}  // namespace kestrel::cli
