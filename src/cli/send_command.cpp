#include <cstdio>

#include "cli/commands.h"

namespace kestrel::cli {

int SendCommand(int, char**) {
  std::fputs("kestrelink-cli: send is not available in this build\n", stderr);
  return kExitFailed;
}

}  // namespace kestrel::cli
