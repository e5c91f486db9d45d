#!/usr/bin/env bash
# Runs the test suite under the sanitizers:
#   - the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer;
#   - the line channel and the transfer tests (reader thread, ring, cancel flags,
#     progress display) with ThreadSanitizer.
# Any finding aborts the test that made it, so the run fails.
# Usage: tools/sanitize.sh [asan|tsan|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
tools/setup-debian.sh >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_asan() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=address,undefined \
    -DKESTREL_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$(nproc)"
  (cd build-asan && ctest --output-on-failure -j "$(nproc)")
}

run_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=thread \
    -DKESTREL_BUILD_GUI=OFF -DKESTREL_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$(nproc)"
  # The shared state lives in the line channel (reader thread and ring), the session
  # context and the engines: their unit tests and the transfers over pseudo-terminals.
  (cd build-tsan && ctest --output-on-failure -j "$(nproc)" \
     -R 'Line|Reader|Ring|Pty|Receive|Send|Hostile|Session|Transfer|Loopback|Cancel|Interop')
}

case "$which" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan; run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac
