// kestrelink-cli: send and receive files over a serial line from a shell, a script or a
// terminal program, and convert Japanese text files between Shift-JIS, EUC-JP and UTF-8.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/common_options.h"

int main(int argc, char** argv) {
  using namespace kestrel::cli;
  if (argc < 2) {
    std::fputs(kUsageText, stderr);
    return kExitUsage;
  }
  const char* command = argv[1];
  if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") ||
      !std::strcmp(command, "help")) {
    std::fputs(kUsageText, stdout);
    return kExitOk;
  }
  if (!std::strcmp(command, "--version")) {
    std::printf("kestrelink-cli %s\n", KESTREL_VERSION);
    return kExitOk;
  }
  if (!std::strcmp(command, "receive")) return ReceiveCommand(argc - 2, argv + 2);
  if (!std::strcmp(command, "send")) return SendCommand(argc - 2, argv + 2);
  if (!std::strcmp(command, "convert")) return ConvertCommand(argc - 2, argv + 2);
  std::fprintf(stderr, "kestrelink-cli: unknown command '%s'\n\n%s", command, kUsageText);
  return kExitUsage;
}
