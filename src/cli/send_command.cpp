// kestrelink-cli send [common options] [-w N | --no-window] FILE...
//
// Sends the files as one batch, in the order given: ZMODEM, or a YMODEM batch when the
// partner asks for one (--protocol forces one of them, or XMODEM for a single file).
// Status and progress go to standard error, so that standard input
// and output can be the line (--port -).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/cli_session.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/engine_words.h"
#include "cli/translate.h"
#include "engine/engine.h"
#include "platform/file_system.h"
#include "platform/printable_text.h"
#include "port_setup/port_setup.h"

namespace kestrel::cli {

namespace {

// The last component of a host path ("dir/name" -> "name").
std::string baseName(const std::string& hostPath) {
  size_t end = hostPath.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t slash = hostPath.rfind('/', end);
  return hostPath.substr(slash == std::string::npos ? 0 : slash + 1,
                         end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// Why a file named on the command line cannot be sent ("" when it can be read); detail
// gets the system's reason, where there is one. isLink: the name itself is a symbolic
// link (its target is what was looked at).
std::string unreadableReason(const std::string& hostPath, std::string& detail, bool& isLink) {
  struct stat st {};
  const char* path = hostPath.c_str();
  // The name first, its target only when it is a link: one call for a plain file.
  int looked = ::lstat(path, &st);
  isLink = looked == 0 && S_ISLNK(st.st_mode);
  if (isLink) looked = ::stat(path, &st);
  if (looked != 0) {
    detail = std::strerror(errno);
    return Tr("cannot be read");
  }
  if (S_ISDIR(st.st_mode)) return Tr("is a folder");
  if (!S_ISREG(st.st_mode)) return Tr("is not a regular file");
  // Our own file with its owner's read bit set is readable (an ACL never takes from the
  // owner what the mode gives): the usual case of a batch, and no second system call.
  static const uid_t effectiveUser = ::geteuid();
  if (st.st_uid == effectiveUser && (st.st_mode & S_IRUSR) != 0) return "";
  // Whether we may read it, as an open would decide (the effective user, ACLs).
  if (::faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) != 0) {
    detail = std::strerror(errno);
    return Tr("cannot be read");
  }
  return "";
}

// The path read for each file of the send list -> the argument that named it. Keyed by
// the path's text: the paths looked up are the very ones the list was built with, and a
// path compared component by component would cost more than the file's line does.
using ArgumentOf = std::unordered_map<std::string, std::string>;

// A file of the send list as the user named it (the name it is sent under otherwise).
std::string givenName(const ArgumentOf& argOf, const FileReport& f) {
  auto it = argOf.find(f.path.native());
  return it != argOf.end() ? it->second : f.name;
}

// Nothing of the batch can go. A receiver the user has started on the other side (rz in
// a terminal program, a receive dialog) would wait for a sender until its own timeout:
// on a line that was named (--port, $KESTRELINK_PORT) the cancel sequence ends that wait
// at once. A new virtual line has nobody waiting on it; a port that does not open only
// adds its own message.
void endPartnersWait(CliSession& cli) {
  const std::string& port = cli.options().port;
  if (port == "pty" || (port.empty() && PortFromEnvironment().empty())) return;
  if (cli.openPort() != kExitOk) return;
  cli.engine().frame().SendCancelSequence();
}

// The send list, as the file list would make it: a link is sent under its target's name
// and read through its target. Files that cannot be read are named now, before the port
// is opened, and left out; the others still go. argOf maps each path read to the
// argument that named it. false (the usage error shown) when a file lies outside the root.
bool buildSendList(CliSession& cli, const std::vector<std::string>& files,
                   std::vector<FileEntry>& list, ArgumentOf& argOf) {
  const FileSystem& fs = cli.fileSystem();
  list.reserve(files.size());
  for (const std::string& file : files) {
    std::filesystem::path path;
    std::string error;
    if (!cli.pathBelowRoot(file, path, error)) {
      UsageError(error);
      return false;
    }
    std::string detail;
    bool isLink = false;
    if (std::string why = unreadableReason(file, detail, isLink); !why.empty()) {
      cli.say(MessageLevel::Error,
              Format(Tr("'{}' {}: not sent"),
                     {EscapeControls(file), why + (detail.empty() ? "" : " (" + detail + ")")}));
      cli.addNotDone(file, why);
      continue;
    }
    FileEntry entry;
    entry.name = baseName(file);
    entry.path = std::move(path);
    if (std::filesystem::path target =
            isLink ? fs.resolveLink(entry.path) : std::filesystem::path();
        !target.empty()) {
      entry.flags |= entryflag::IsShortcut | entryflag::ShortcutToFile;
      entry.targetPath = target;
      entry.targetName = target.filename().string();
    }
    argOf[entry.effectivePath().native()] = file;
    list.push_back(std::move(entry));
  }
  return true;
}

// What the transfer left undone, said before the summary: files skipped on the way, a
// note, and why it failed.
void reportSendResult(CliSession& cli, const TransferResult& result, const ArgumentOf& argOf) {
  // Files left out on the way (vanished since, a folder, skipped by the receiver).
  for (const FileReport& f : result.files)
    if (f.outcome == FileOutcome::Skipped)
      cli.addNotDone(givenName(argOf, f), EngineWords(f.reason));
  if (!result.note.empty())
    cli.say(MessageLevel::Info, Format(Tr("note: {}"), {EscapeControls(result.note)}));
  if (result.outcome != TransferOutcome::Failed) return;
  const TransferFailure& failure = result.failure;
  if (failure.kind == TransferFailure::Kind::FileUnreadable && !failure.file.empty()) {
    const std::string host = failure.file.string();
    // What was wrong with the file is its report's reason.
    std::string what;
    for (const FileReport& f : result.files)
      if (f.path == failure.file) what = EngineWords(f.reason);
    cli.say(MessageLevel::Error, "'" + EscapeControls(host) + "' " + EscapeControls(what));
    auto given = argOf.find(failure.file.native());
    cli.addNotDone(given != argOf.end() ? given->second : host, what);
  } else if (failure.kind != TransferFailure::Kind::PortLost) {
    if (std::string why = FailureText(failure, TransferRole::Sending, cli.display().anyFile());
        !why.empty())
      cli.say(MessageLevel::Error, why);
  }
}

// The command a person runs on the other end of a virtual line.
const char* partnerCommand(TransferProtocol protocol) {
  switch (protocol) {
    case TransferProtocol::Xmodem: return "rx FILE";
    case TransferProtocol::Ymodem: return "rb";
    default: return "rz";
  }
}

}  // namespace

int SendCommand(const CommonOptions& common, const SendArguments& arguments) {
  CliSession cli(common);
  if (int rc = cli.prepare(); rc != kExitOk) return rc;
  const TransferProtocol protocol = cli.protocolInEffect();
  if (protocol == TransferProtocol::Xmodem && arguments.files.size() > 1)
    return UsageError(XmodemOneFileText());
  std::vector<FileEntry> list;
  ArgumentOf argOf;
  if (!buildSendList(cli, arguments.files, list, argOf)) return kExitUsage;
  if (list.empty()) {
    endPartnersWait(cli);
    cli.printSummary(TransferRole::Sending, TransferOutcome::Failed, kExitFailed);
    return kExitFailed;
  }

  if (int rc = cli.openPort(partnerCommand(protocol)); rc != kExitOk) return rc;
  Engine& engine = cli.engine();
  if (arguments.window) {
    engine.options().zmodem.sendWindowOff = 0;
    engine.options().zmodem.sendWindowLength = static_cast<int32_t>(*arguments.window);
  } else if (arguments.noWindow) {
    engine.options().zmodem.sendWindowOff = 1;
  }
  const SendRequest request = cli.sendRequest(std::move(list));
  return cli.run(TransferRole::Sending, [&](TransferObserver& observer) {
    TransferResult result = engine.send(request, observer);
    cli.display().finishLine();
    reportSendResult(cli, result, argOf);
    return result;
  });
}

}  // namespace kestrel::cli
