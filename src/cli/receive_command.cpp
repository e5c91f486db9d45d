// kestrelink-cli receive [--dir DIR] [common options] [--ack-interval N] [--wait SECONDS]
//                         [--resume | --no-resume] [--existing replace|keep-both|skip]
//
// Receives a ZMODEM batch into DIR (default: the working folder). Status and progress go
// to standard error, so that standard input and output can be the line (--port -).
// A receive that no sender answers within the wait fails (exit 1): a script must not
// take it for a transfer. Files left out by the rule for existing files are listed as
// skipped and are no failure; any other file not stored whole makes the exit status 1.
#include <cstdio>
#include <string>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/printable_text.h"
#include "port_setup/port_setup.h"

namespace kestrel::cli {

int ReceiveCommand(int argc, char** argv) {
  CommonOptions common;
  std::string dir = ".";
  long ackInterval = -1;
  long wait = -1;
  int resume = -1;  // -1: the stored setting
  ExistingFileRule existing = ExistingFileRule::Replace;
  for (int i = 0; i < argc; ++i) {
    std::string error;
    OptionParse p = ParseCommonOption(argc, argv, i, common, error);
    if (p == OptionParse::Consumed) continue;
    if (p == OptionParse::Error) return UsageError(error);
    if (p == OptionParse::Help) return PrintUsage();
    std::string arg = argv[i];
    std::string value;
    if (arg == "--dir" || arg.rfind("--dir=", 0) == 0) {
      if (!TakeOptionValue(argc, argv, i, value) || value.empty())
        return UsageError("--dir needs a folder");
      dir = value;
    } else if (arg == "--ack-interval" || arg.rfind("--ack-interval=", 0) == 0) {
      if (!TakeOptionValue(argc, argv, i, value) ||
          !ParseNumber(value, 0, maxRecvAckInterval, ackInterval))
        return UsageError(
            "--ack-interval needs a number from 0 (no interval: the sender streams) to 51200");
    } else if (arg == "--wait" || arg.rfind("--wait=", 0) == 0) {
      if (!TakeOptionValue(argc, argv, i, value) || !ParseNumber(value, 0, 24L * 3600 * 365, wait))
        return UsageError("--wait needs a number of seconds (0: until Ctrl-C)");
    } else if (arg == "--existing" || arg.rfind("--existing=", 0) == 0) {
      if (!TakeOptionValue(argc, argv, i, value) || !ParseExistingFileRule(value, existing))
        return UsageError("--existing needs replace, keep-both or skip");
    } else if (arg == "--resume" || arg == "--no-resume") {
      resume = arg == "--resume" ? 1 : 0;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return UsageError("unknown option '" + arg + "' for receive");
    } else {
      return UsageError("receive takes no file names (the sender names the files); use --dir");
    }
  }

  CliSession cli(common);
  if (int rc = cli.prepare(); rc != kExitOk) return rc;
  std::filesystem::path folder;
  std::string error;
  if (!cli.pathBelowRoot(dir, folder, error)) return UsageError(error);
  std::error_code statusError;
  const FileStatus folderStatus = cli.fileSystem().status(folder, statusError);
  if (statusError)
    return UsageError("'" + EscapeControls(dir) + "' does not exist (make the folder first)");
  if (folderStatus.kind != EntryKind::Folder)
    return UsageError("'" + EscapeControls(dir) + "' is not a folder");
  if (int rc = cli.openPort("sz FILE"); rc != kExitOk) return rc;
  // On a virtual line the person still has to start the sender in another terminal: no
  // time limit unless one was asked for.
  if (wait < 0 && !cli.portSetup().partnerPath().empty()) wait = 0;

  Engine& engine = cli.engine();
  if (ackInterval >= 0) engine.options().zmodem.recvAckInterval = int32_t(ackInterval);
  if (resume >= 0) engine.options().resumeInterrupted = resume;
  ReceiveRequest request = cli.receiveRequest(folder);
  request.senderWaitSeconds = int(wait);
  request.existingFiles = existing;
  TransferResult result;
  int status = cli.run(TransferRole::Receiving, [&](TransferObserver& observer) {
    result = engine.receive(request, observer);
    cli.display().finishLine();
    cli.addReceivedFiles(result);
    // Said before the summary, so that the summary is the last line. The words may quote
    // the partner's name for the file: FailureText escapes them.
    if (result.noSender) {
      std::fprintf(stderr, "%s: no sender started within %d s\n", kProgram,
                   engine.receiver().senderWaitInEffect(request.senderWaitSeconds));
    } else if (result.outcome == TransferOutcome::Failed &&
               result.failure.kind != TransferFailure::Kind::PortLost) {
      if (std::string why = FailureText(result.failure); !why.empty())
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    }
    return result;
  });
  // A receive no sender answered is no transfer: a script must not take it for one.
  // Exit 0 means every file was stored (or left out by the rule for existing files);
  // the summary names those that were not.
  if (status == kExitOk && (result.noSender || !cli.notDone().empty())) status = kExitFailed;
  return status;
}

}  // namespace kestrel::cli
