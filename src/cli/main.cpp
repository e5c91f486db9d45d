// kestrelink-cli: send and receive files over a serial line from a shell, a script or a
// terminal program, and convert Japanese text files between Shift-JIS, EUC-JP and UTF-8.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/common_options.h"
#include "cli/translate.h"

int main(int argc, char** argv) {
  using namespace kestrel::cli;
  InitTranslations();
  Invocation invocation;
  const ParseOutcome outcome =
      ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), invocation);
  switch (outcome.kind) {
    case ParseOutcome::Kind::Help: std::fputs(outcome.text.c_str(), stdout); return kExitOk;
    case ParseOutcome::Kind::Version:
      std::printf("%s %s\n", kProgram, KESTREL_VERSION);
      return kExitOk;
    case ParseOutcome::Kind::UsageError: return UsageError(outcome.text);
    case ParseOutcome::Kind::Run: break;
  }
  switch (invocation.command) {
    case Command::Receive: return ReceiveCommand(invocation.common, invocation.receive);
    case Command::Send: return SendCommand(invocation.common, invocation.send);
    case Command::Convert: return ConvertCommand(invocation.convert);
    case Command::None: break;
  }
  return UsageError(Tr("no command given (receive, send or convert)"));
}
