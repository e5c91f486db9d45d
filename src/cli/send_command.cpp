// kestrelink-cli send [common options] [--window N | --no-window] FILE...
//
// Sends the files as one batch, in the order given: ZMODEM, or a YMODEM batch when the
// partner asks for one. Status and progress go to standard error, so that standard input
// and output can be the line (--port -).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "engine/engine.h"

namespace kestrel::cli {

namespace {

// The last component of a host path ("dir/name" -> "name").
std::string baseName(const std::string& hostPath) {
  size_t end = hostPath.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t slash = hostPath.rfind('/', end);
  return hostPath.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// The last component of a device path ("\dir\name" -> "name").
std::string deviceBaseName(const std::string& devicePath) {
  size_t slash = devicePath.rfind('\\');
  return slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
}

}  // namespace

int SendCommand(int argc, char** argv) {
  CommonOptions common;
  std::vector<std::string> files;
  long window = -1;
  bool noWindow = false;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsEnded) {
      std::string error;
      OptionParse p = ParseCommonOption(argc, argv, i, common, error);
      if (p == OptionParse::Consumed) continue;
      if (p == OptionParse::Error) return UsageError(error);
      if (p == OptionParse::Help) return PrintUsage();
      std::string value;
      if (arg == "--") {
        optionsEnded = true;
        continue;
      }
      if (arg == "--window" || arg.rfind("--window=", 0) == 0) {
        if (!TakeOptionValue(argc, argv, i, value) || !ParseNumber(value, 0, 0x7FFFFFFF, window))
          return UsageError("--window needs a number of bytes");
        continue;
      }
      if (arg == "--no-window") {
        noWindow = true;
        continue;
      }
      if (arg.size() > 1 && arg[0] == '-') return UsageError("unknown option '" + arg + "' for send");
    }
    files.push_back(arg);
  }
  if (window >= 0 && noWindow) return UsageError("--window and --no-window exclude each other");
  if (files.empty()) return UsageError("send needs at least one FILE");

  CliSession cli(common);
  if (int rc = cli.prepare(); rc != kExitOk) return rc;

  // The send list, as the file list would make it: a link is sent under its target's
  // name and read through its target.
  Engine& engine = cli.engine();
  const FileSystem& fs = cli.fileSystem();
  std::vector<FileEntry> list;
  for (const std::string& file : files) {
    std::string devicePath, error;
    if (!cli.toDevicePath(file, devicePath, error)) return UsageError(error);
    FileEntry entry;
    entry.name = baseName(file);
    entry.path = devicePath;
    std::string target;
    if (fs.isLink(devicePath) && fs.resolveLink(devicePath, target)) {
      entry.flags |= entryflag::IsShortcut | entryflag::ShortcutToFile;
      entry.targetPath = target;
      entry.targetName = deviceBaseName(target);
    }
    list.push_back(entry);
  }

  if (int rc = cli.openPort(); rc != kExitOk) return rc;
  if (window >= 0) {
    engine.options.zmodem.sendWindowOff = 0;
    engine.options.zmodem.sendWindowLength = static_cast<int32_t>(window);
  } else if (noWindow) {
    engine.options.zmodem.sendWindowOff = 1;
  }
  engine.session.SendList = std::move(list);

  int status = cli.run(TransferRole::Sending, [&] {
    engine.sender.RunSendSession();
    return engine.sender.outcome();
  });
  cli.display().finishLine();
  if (status != kExitOk && status != kExitCancelled) {
    const Sender& sender = engine.sender;
    std::string host;
    if (!sender.failedPath().empty() && cli.toHostPath(sender.failedPath(), host))
      std::fprintf(stderr, "kestrelink-cli: '%s' %s\n", host.c_str(), sender.failedWhat().c_str());
    else if (!sender.failureReason().empty())
      std::fprintf(stderr, "kestrelink-cli: %s\n", sender.failureReason().c_str());
  }
  return status;
}

}  // namespace kestrel::cli
