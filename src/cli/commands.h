// The subcommands of kestrelink-cli. Each takes the arguments after its own name and
// returns the process exit status (0 done, 1 failed, 2 usage, 3 port, 130 cancelled).
#pragma once

namespace kestrel::cli {

// How the tool names itself in its messages.
inline constexpr char kProgram[] = "kestrelink-cli";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr int kExitCancelled = 130;

int ReceiveCommand(int argc, char** argv);
int SendCommand(int argc, char** argv);
int ConvertCommand(int argc, char** argv);

}  // namespace kestrel::cli
