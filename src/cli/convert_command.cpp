#include <cstdio>

#include "cli/commands.h"

namespace kestrel::cli {

int ConvertCommand(int, char**) {
  std::fputs("kestrelink-cli: convert is not available in this build\n", stderr);
  return kExitFailed;
}

}  // namespace kestrel::cli
