// The command line of kestrelink-cli: every subcommand, option and argument is defined
// once (command_line.cpp), and that one definition is both the parser and the --help
// text. The manual page and the bash completion are held to it by the install tests,
// which read --help.
//
// Parsing is pure: it prints nothing and never exits; the caller shows the help text or
// the usage error it gets back. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/common_options.h"
#include "engine/transfer.h"

namespace kestrel::cli {

// receive's own options. Unset optionals keep the stored setting or the default.
struct ReceiveArguments {
  std::string dir = ".";                     // --dir DIR
  std::optional<long> ackInterval;           // -w, --ack-interval N
  std::optional<long> waitSeconds;           // --wait SECONDS
  std::optional<bool> resume;                // -r, --resume | --no-resume
  std::optional<ExistingFileRule> existing;  // --existing, -y (replace), -p (skip)
  std::string output;                        // --output FILE (XMODEM); empty: not given
};

// send's own options and its files.
struct SendArguments {
  std::vector<std::string> files;  // FILE..., in the order given
  std::optional<long> window;      // -w, --window N
  bool noWindow = false;           // --no-window
};

// convert's codes as typed (checked by the command, which knows the defaults) and paths.
struct ConvertArguments {
  std::string from, to;            // --from CODE, --to CODE; empty: not given
  std::vector<std::string> paths;  // IN OUT
};

enum class Command { None, Receive, Send, Convert };

// What the command line asks for.
struct Invocation {
  Command command = Command::None;
  CommonOptions common;
  ReceiveArguments receive;
  SendArguments send;
  ConvertArguments convert;
};

// How parsing ended: run the command, or show `text` (the help on standard output, the
// version, or the one-line usage error).
struct ParseOutcome {
  enum class Kind { Run, Help, Version, UsageError };
  Kind kind = Kind::Run;
  std::string text;
};

// The usage errors of XMODEM's needs, in the user's language. The parser says them for
// --protocol; the commands for a protocol that comes from the stored settings.
std::string XmodemNeedsOutputText();
std::string OutputOnlyForXmodemText();
std::string XmodemOneFileText();

// args are the words after the program's name.
ParseOutcome ParseCommandLine(const std::vector<std::string>& args, Invocation& invocation);

}  // namespace kestrel::cli
