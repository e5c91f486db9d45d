#!/usr/bin/env bash
# Runs every benchmark of the project and prints one table of Kestrelink beside its
# peers (the raw pseudo-terminal, iconv, nkf, lrzsz's sz and rz).
# Usage: bench/run_all.sh [--quick]   (--quick: smaller inputs and fewer runs)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

build=${KESTREL_BUILD_DIR:-build}
if [ ! -d "$build" ]; then
  tools/setup-debian.sh >/dev/null
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null

log=$(mktemp)
trap 'rm -f "$log"' EXIT

run() {
  local name=$1
  shift
  local bin="$build/bench/bench_$name"
  if [ ! -x "$bin" ]; then
    echo "== bench_$name: not built" >&2
    return
  fi
  echo "== bench_$name $*" >&2
  if ! "$bin" "$@" | tee -a "$log" | grep -v '^REPORT' >&2; then
    echo "   (bench_$name reported a failure)" >&2
  fi
}

if [ $quick = 1 ]; then
  run line_channel 16
  run frame_layer 16
  run kanji 4 1
  run receive --runs 1 --megabytes 4 --small-files 100
  run send --runs 1 --size 4 --files 100 --slow-kb 64
  run noisy_link 128
  run latency_link --files 50 --large-kb 128
  run xmodem --runs 1 --kb 512
  run uboot_loady --kb 100
else
  run line_channel
  run frame_layer
  run kanji
  run receive
  run send
  run noisy_link
  run latency_link
  run xmodem
  run uboot_loady
fi
for b in "$build"/bench/bench_*; do
  name=$(basename "$b" | sed 's/^bench_//')
  case " line_channel frame_layer kanji receive send noisy_link latency_link xmodem uboot_loady " in *" $name "*) continue ;; esac
  run "$name"
done

echo
echo "Kestrelink beside its peers (ratio = Kestrelink / peer; 'better' says which way is good)"
awk -F'\t' '$1 == "REPORT" {
  ratio = ($5 > 0 && $4 != "-") ? sprintf("%.2f", $3 / $5) : "-"
  peer = ($4 == "-") ? "-" : sprintf("%s %.4g", $4, $5)
  printf "| %-58s | %12.4g %-10s | %-22s | %6s | %-6s |\n", $2, $3, $6, peer, ratio, $7
}' "$log"
