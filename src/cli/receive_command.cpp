#include <cstdio>

#include "cli/commands.h"

namespace kestrel::cli {

int ReceiveCommand(int, char**) {
  std::fputs("kestrelink-cli: receive is not available in this build\n", stderr);
  return kExitFailed;
}

}  // namespace kestrel::cli
