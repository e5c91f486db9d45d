#!/usr/bin/env bash
# A real transfer on this machine: builds kestrelink-cli, opens a virtual serial line
# (a pseudo-terminal), lets lrzsz's sz send a few sample files over it, receives them
# with `kestrelink-cli receive`, then lists and compares what arrived.
#
# Usage: tools/demo.sh [FOLDER]   (FOLDER: where the samples and the received files go;
#                                  default a new temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake sz cmp; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo: '$tool' is missing; run tools/setup-debian.sh first" >&2
    exit 1
  fi
done

build=${KESTREL_BUILD_DIR:-build}
echo "== Building kestrelink-cli in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target kestrelink-cli -j "$(nproc)" >/dev/null
cli="$(cd "$build" && pwd)/src/cli/kestrelink-cli"

demo=${1:-$(mktemp -d "${TMPDIR:-/tmp}/kestrelink-demo.XXXXXX")}
mkdir -p "$demo/samples" "$demo/received"
demo=$(cd "$demo" && pwd)
# The demo's own option store and receive log, so nothing of the user's is touched.
export XDG_CONFIG_HOME="$demo/config" XDG_STATE_HOME="$demo/state"
unset KESTRELINK_PORT KESTRELINK_ROOT

echo "== Sample files in $demo/samples"
printf 'Kestrelink demo\nline two\nline three\n' >"$demo/samples/hello.txt"
head -c 2000000 /dev/urandom >"$demo/samples/random.bin"
seq 1 20000 >"$demo/samples/numbers.txt"
: >"$demo/samples/empty"
touch -d '2001-02-03 04:05:06 UTC' "$demo/samples/hello.txt"
(cd "$demo/samples" && ls -l)

echo "== Receiving into $demo/received"
log="$demo/receive.log"
"$cli" receive --port pty --dir "$demo/received" 2> >(tee "$log" >&2) &
receiver=$!
trap 'kill "$receiver" 2>/dev/null || true' EXIT

device=""
for _ in $(seq 1 100); do
  device=$(grep -o '/dev/pts/[0-9]*' "$log" 2>/dev/null | head -n 1 || true)
  [ -n "$device" ] && break
  sleep 0.05
done
if [ -z "$device" ]; then
  echo "demo: the receiver did not open a virtual line" >&2
  exit 1
fi

echo "== sz sends the samples over $device"
(cd "$demo/samples" && sz hello.txt random.bin numbers.txt empty <"$device" >"$device" 2>"$demo/sz.log") || {
  echo "demo: sz failed, see $demo/sz.log" >&2
  exit 1
}
status=0
wait "$receiver" || status=$?
trap - EXIT
echo "== kestrelink-cli receive ended with status $status"

echo "== Received files"
(cd "$demo/received" && ls -l --time-style=+'%Y-%m-%d %H:%M:%S')
echo "== Comparison"
failed=0
for f in "$demo"/samples/*; do
  name=$(basename "$f")
  if cmp -s "$f" "$demo/received/$name"; then
    echo "  $name: identical"
  else
    echo "  $name: DIFFERS"
    failed=1
  fi
done
exit $((status != 0 || failed))
