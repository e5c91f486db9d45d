#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Kestrelink from clean and runs every test.
# Usage: tools/test.sh [extra ctest arguments]
# KESTREL_WERROR=ON builds with warnings as errors (as .ci/run does).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-debian.sh
build=${KESTREL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR="${KESTREL_WERROR:-OFF}"
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
