#!/usr/bin/env bash
# Counts of what the receiver does per file of a batch, figures that hold on a busy
# machine where its CPU time does not: system calls (all, read, poll) and context
# switches from perf's tracepoints and software counters, and the instructions of its
# own user-space code from callgrind (this machine's perf may have no hardware
# counters). sz sends K small files (bench_receive's batch) to each kestrelink-cli given.
#
#   bench/receiver_counts.sh [--files K] [--build DIR] [--stores-nothing] CLI...
#
# Each CLI is a kestrelink-cli binary (copy an older build's aside to compare), or after
# --stores-nothing a receiver that keeps no file (bench_receive_floor: the floor). Per
# file is (batch - one empty file) / (K - 1): start-up and the end of the session drop
# out. Needs perf, valgrind and lrzsz; run as a user that may read the syscall
# tracepoints (root, or perf_event_paranoid -1).
set -euo pipefail
files=1000
build=${KESTREL_BUILD_DIR:-build}
clis=()
labels=()
checks=()
check=
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --stores-nothing) check=--stores-nothing; shift ;;
    *) clis+=("$(realpath "$1")"); labels+=("$1"); checks+=("$check"); check=""; shift ;;
  esac
done
bench="$build/bench/bench_receive"
if [ ${#clis[@]} -eq 0 ] || [ ! -x "$bench" ]; then
  echo "usage: $0 [--files K] [--build DIR] CLI...  (needs $bench)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# bench_receive starts the receiver through this wrapper: one output file per start.
cat >"$work/wrap.sh" <<'EOF'
#!/bin/sh
out="$COUNT_DIR/$(date +%s%N).$$"
case "$COUNT_MODE" in
  perf) exec perf stat -x, -o "$out" -e task-clock,context-switches,page-faults \
          -e raw_syscalls:sys_enter,syscalls:sys_enter_read,syscalls:sys_enter_poll \
          -- "$COUNT_CLI" "$@" ;;
  callgrind) exec valgrind --tool=callgrind --callgrind-out-file="$out" -- "$COUNT_CLI" "$@" \
               2>/dev/null ;;
esac
EOF
chmod +x "$work/wrap.sh"

# Runs the empty file, then the batch; prints the two output files, oldest first.
run() {
  local mode=$1 cli=$2 check=$3 dir="$work/$1.$RANDOM"
  mkdir "$dir"
  COUNT_DIR=$dir COUNT_MODE=$mode COUNT_CLI=$cli \
    "$bench" --runs 1 --megabytes 0 --small-files "$files" --cli "$work/wrap.sh" $check \
    >/dev/null 2>&1 ||
    echo "  ($mode: a transfer failed; the counts are not comparable)" >&2
  ls "$dir"/* | sort
}

perFile() { awk -v a="$1" -v b="$2" -v k="$files" 'BEGIN { printf "%.1f", (b - a) / (k - 1) }'; }
count() { grep ",$2," "$1" | cut -d, -f1; }

printf "%-40s %10s %8s %8s %8s %10s %14s\n" "receiver (per file)" "syscalls" "reads" "polls" \
  "switches" "faults" "instructions"
ir() { grep '^totals:' "$1" | awk '{ print $2 }'; }
for i in "${!clis[@]}"; do
  cli=${clis[$i]}
  mapfile -t p < <(run perf "$cli" "${checks[$i]}")
  mapfile -t c < <(run callgrind "$cli" "${checks[$i]}")
  [ ${#p[@]} -eq 2 ] && [ ${#c[@]} -eq 2 ] || { echo "${labels[$i]}: no counts" >&2; continue; }
  printf "%-40s %10s %8s %8s %8s %10s %14s\n" "${labels[$i]}" \
    "$(perFile "$(count "${p[0]}" raw_syscalls:sys_enter)" "$(count "${p[1]}" raw_syscalls:sys_enter)")" \
    "$(perFile "$(count "${p[0]}" syscalls:sys_enter_read)" "$(count "${p[1]}" syscalls:sys_enter_read)")" \
    "$(perFile "$(count "${p[0]}" syscalls:sys_enter_poll)" "$(count "${p[1]}" syscalls:sys_enter_poll)")" \
    "$(perFile "$(count "${p[0]}" context-switches)" "$(count "${p[1]}" context-switches)")" \
    "$(perFile "$(count "${p[0]}" page-faults)" "$(count "${p[1]}" page-faults)")" \
    "$(perFile "$(ir "${c[0]}")" "$(ir "${c[1]}")")"
done
