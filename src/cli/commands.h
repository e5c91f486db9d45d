// The subcommands of kestrelink-cli. Each takes its parsed command line (command_line.h)
// and returns the process exit status (0 done, 1 failed, 2 usage, 3 port, 130 cancelled).
#pragma once

namespace kestrel::cli {

// How the tool names itself in its messages.
inline constexpr char kProgram[] = "kestrelink-cli";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr int kExitCancelled = 130;

struct CommonOptions;
struct ReceiveArguments;
struct SendArguments;
struct ConvertArguments;

int ReceiveCommand(const CommonOptions& common, const ReceiveArguments& arguments);
int SendCommand(const CommonOptions& common, const SendArguments& arguments);
int ConvertCommand(const ConvertArguments& arguments);

}  // namespace kestrel::cli
