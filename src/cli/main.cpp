// kestrelink-cli: send and receive files over a serial line from a shell, a script or a
// terminal program, and convert Japanese text files between Shift-JIS and EUC-JP.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"

namespace {

const char kUsage[] =
    "Usage: kestrelink-cli receive [--dir DIR] [options]\n"
    "       kestrelink-cli send [options] FILE...\n"
    "       kestrelink-cli convert --to euc-jp|shift-jis IN OUT\n"
    "\n"
    "Options:\n"
    "  --port DEV          serial device; '-' is standard input/output, 'pty' makes a\n"
    "                      virtual null-modem and prints the path the partner opens\n"
    "  --baud N            line speed\n"
    "  --parity none|odd|even      --stop-bits 1|1.5|2\n"
    "  --handshake none|rts-cts|xon-xoff\n"
    "  --type default|text|binary  how files are transferred\n"
    "  --names-euc         the partner's file names are EUC-JP\n"
    "  --convert-contents  convert text contents between Shift-JIS and EUC-JP\n"
    "  --escape-all        escape all control characters on the line\n"
    "  --root DIR          the folder that stands for the device root (default /)\n"
    "  receive: --ack-interval N (1..51200)\n"
    "  send:    --window N | --no-window\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 every file done, 1 the transfer failed, 2 usage error,\n"
    "3 the port could not be opened, 130 cancelled.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrel::cli;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const char* command = argv[1];
  if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") || !std::strcmp(command, "help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (!std::strcmp(command, "--version")) {
    std::printf("kestrelink-cli %s\n", KESTREL_VERSION);
    return kExitOk;
  }
  if (!std::strcmp(command, "receive")) return ReceiveCommand(argc - 2, argv + 2);
  if (!std::strcmp(command, "send")) return SendCommand(argc - 2, argv + 2);
  if (!std::strcmp(command, "convert")) return ConvertCommand(argc - 2, argv + 2);
  std::fprintf(stderr, "kestrelink-cli: unknown command '%s'\n\n%s", command, kUsage);
  return kExitUsage;
}
