// kestrelink-cli receive [--dir DIR] [common options] [-w N] [--wait SECONDS]
//                         [-r | --no-resume] [--existing RULE | -y | -p]
//                         [--protocol xmodem --output FILE]
//
// Receives a ZMODEM batch (with --protocol ymodem a YMODEM batch) into DIR (default: the
// working folder), or with XMODEM the one file the sender sends, stored as FILE (XMODEM
// carries no name). Status and progress go to standard error, so that standard input and output can
// be the line (--port -). A receive that no sender answers within the wait fails (exit 1): a script
// must not take it for a transfer. Files left out by the rule for existing files are listed as
// skipped and are no failure; any other file not stored whole makes the exit status 1.
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/translate.h"
#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/printable_text.h"
#include "port_setup/port_setup.h"

namespace kestrel::cli {

namespace {

// The command a person runs on the other end of a virtual line.
const char* partnerCommand(TransferProtocol protocol) {
  switch (protocol) {
    case TransferProtocol::Xmodem: return "sx FILE";
    case TransferProtocol::Ymodem: return "sb FILE";
    default: return "sz FILE";
  }
}

// Where the files go: the folder below the root, and with XMODEM the output file's name
// in it. Returns kExitOk, or the usage error's status after saying it.
int receiveTarget(CliSession& cli, const ReceiveArguments& arguments, TransferProtocol protocol,
                  std::filesystem::path& folder, std::string& outputName) {
  std::string dir = arguments.dir;
  const std::string& output = arguments.output;
  if (protocol == TransferProtocol::Xmodem && output.empty())
    return UsageError(XmodemNeedsOutputText());
  if (protocol != TransferProtocol::Xmodem && !output.empty())
    return UsageError(OutputOnlyForXmodemText());
  if (!output.empty()) {
    const std::filesystem::path file = std::filesystem::path(dir) / output;
    outputName = file.filename().string();
    if (outputName.empty() || outputName == "." || outputName == "..")
      return UsageError(
          Format(Tr("--output needs a file name, not a folder: '{}'"), {EscapeControls(output)}));
    dir = file.parent_path().string();
  }
  std::string error;
  if (!cli.pathBelowRoot(dir, folder, error)) return UsageError(error);
  std::error_code statusError;
  const FileStatus folderStatus = cli.fileSystem().status(folder, statusError);
  if (statusError)
    return UsageError(
        Format(Tr("'{}' does not exist (make the folder first)"), {EscapeControls(dir)}));
  if (folderStatus.kind != EntryKind::Folder)
    return UsageError(Format(Tr("'{}' is not a folder"), {EscapeControls(dir)}));
  if (!outputName.empty()) {
    std::error_code outputError;
    const FileStatus there = cli.fileSystem().status(folder / outputName, outputError);
    if (!outputError && there.kind == EntryKind::Folder)
      return UsageError(
          Format(Tr("--output needs a file name, not a folder: '{}'"), {EscapeControls(output)}));
  }
  return kExitOk;
}

// What to say of a sender heard speaking another protocol than the one received: the
// protocol and how to receive it, translated (nullptr when none was heard).
const char* otherProtocolText(TransferProtocol protocol) {
  switch (protocol) {
    case TransferProtocol::Xmodem:
      return Tr("the partner sends XMODEM: receive with --protocol xmodem --output FILE");
    case TransferProtocol::Ymodem:
      return Tr("the partner sends YMODEM: receive with --protocol ymodem");
    case TransferProtocol::Zmodem:
      return Tr("the partner sends ZMODEM: receive with --protocol zmodem (or auto)");
    case TransferProtocol::Auto: break;
  }
  return nullptr;
}

// Why the receive ended without files, said before the summary so that the summary is
// the last line. The words may quote the partner's name for the file: FailureText
// escapes them.
void sayHowItEnded(CliSession& cli, const TransferResult& result, TransferProtocol protocol,
                   int waitedSeconds) {
  if (const char* how = otherProtocolText(result.senderProtocol)) {
    cli.say(MessageLevel::Error, how);
  } else if (result.cancelledAtStart) {
    cli.say(MessageLevel::Error,
            Tr("the sender gave up at the ZMODEM start without a word of ZMODEM, as an XMODEM "
               "sender does: start it again and receive with --protocol xmodem --output FILE"));
  } else if (result.noSender) {
    // An XMODEM sender (sx) gives up at our first ZRINIT; on a pseudo-terminal its
    // cancel may be gone before it is read, and then nothing at all was heard. So the
    // hint is a possibility, not what happened; the failure stays the last line.
    if (protocol == TransferProtocol::Auto)
      cli.say(MessageLevel::Info,
              Tr("if the sender speaks XMODEM, it gave up at our ZMODEM start: receive from it "
                 "with --protocol xmodem --output FILE"));
    cli.say(MessageLevel::Error,
            Format(Tr("no sender started within {} s"), {std::to_string(waitedSeconds)}));
  } else if (result.outcome == TransferOutcome::Failed &&
             result.failure.kind != TransferFailure::Kind::PortLost) {
    if (std::string why = FailureText(result.failure, TransferRole::Receiving); !why.empty())
      cli.say(MessageLevel::Error, why);
  }
}

}  // namespace

int ReceiveCommand(const CommonOptions& common, const ReceiveArguments& arguments) {
  long wait = arguments.waitSeconds.value_or(-1);
  CliSession cli(common);
  if (int rc = cli.prepare(); rc != kExitOk) return rc;
  const TransferProtocol protocol = cli.protocolInEffect();
  std::filesystem::path folder;
  std::string outputName;  // XMODEM: the file's name in its folder
  if (int rc = receiveTarget(cli, arguments, protocol, folder, outputName); rc != kExitOk)
    return rc;
  if (int rc = cli.openPort(partnerCommand(protocol)); rc != kExitOk) return rc;
  // On a virtual line the person still has to start the sender in another terminal: no
  // time limit unless one was asked for.
  if (wait < 0 && !cli.portSetup().partnerPath().empty()) wait = 0;

  Engine& engine = cli.engine();
  if (arguments.ackInterval)
    engine.options().zmodem.recvAckInterval = int32_t(*arguments.ackInterval);
  if (arguments.resume) engine.options().resumeInterrupted = *arguments.resume ? 1 : 0;
  ReceiveRequest request = cli.receiveRequest(folder);
  request.senderWaitSeconds = int(wait);
  if (arguments.existing) request.existingFiles = *arguments.existing;
  request.outputName = outputName;
  bool noSender = false;
  int status = cli.run(TransferRole::Receiving, [&](TransferObserver& observer) {
    TransferResult result = engine.receive(request, observer);
    cli.display().finishLine();
    cli.addReceivedFiles(result);
    sayHowItEnded(cli, result, protocol,
                  engine.receiver().senderWaitInEffect(request.senderWaitSeconds));
    noSender = result.noSender;
    return result;  // moved: a batch's list of files is not copied
  });
  // A receive no sender answered is no transfer: a script must not take it for one.
  // Exit 0 means every file was stored (or left out by the rule for existing files);
  // the summary names those that were not.
  if (status == kExitOk && (noSender || !cli.notDone().empty())) status = kExitFailed;
  return status;
}

}  // namespace kestrel::cli
