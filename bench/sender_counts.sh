#!/usr/bin/env bash
# Counts of what the sender does per file of a batch and per megabyte of one large file,
# figures that hold on a busy machine where its CPU time does not: system calls (all,
# read, write, poll) and context switches from perf's tracepoints and software counters,
# and the instructions of its own user-space code from callgrind (this machine's perf
# may have no hardware counters). Each kestrelink-cli given sends to lrzsz's rz, from a
# named device and from `--port -`, and sz sends the same in the same plumbing
# (bench_send's).
#
#   bench/sender_counts.sh [--files K] [--megabytes M] [--build DIR] CLI...
#
# Each CLI is a kestrelink-cli binary (copy an older build's aside to compare). Per file
# is (batch of K - batch of 1) / (K - 1), per megabyte (M MiB - 1 MiB) / (M - 1): start-up
# and the end of the session drop out. Needs perf, valgrind and lrzsz; run as a user that
# may read the syscall tracepoints (root, or perf_event_paranoid -1).
set -euo pipefail
files=1000
megabytes=20
build=${KESTREL_BUILD_DIR:-build}
clis=()
labels=()
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --megabytes) megabytes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) clis+=("$(realpath "$1")"); labels+=("$1"); shift ;;
  esac
done
bench="$build/bench/bench_send"
if [ ${#clis[@]} -eq 0 ] || [ ! -x "$bench" ] || [ "$files" -lt 2 ] || [ "$megabytes" -lt 2 ]; then
  echo "usage: $0 [--files K>1] [--megabytes M>1] [--build DIR] CLI...  (needs $bench)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# bench_send starts each sender through a wrapper: one output file per start, in the
# folder of that sender (k: ours, z: sz).
wrapper() {
  local side=$1 program=$2
  cat >"$work/wrap-$side.sh" <<EOF
#!/bin/sh
mkdir -p "\$COUNT_DIR/$side"
out="\$COUNT_DIR/$side/\$(date +%s%N).\$\$"
case "\$COUNT_MODE" in
  perf) exec perf stat -x, -o "\$out" -e task-clock,context-switches,page-faults \\
          -e raw_syscalls:sys_enter,syscalls:sys_enter_read,syscalls:sys_enter_write \\
          -e syscalls:sys_enter_poll -- "$program" "\$@" ;;
  callgrind) exec valgrind --tool=callgrind --callgrind-out-file="\$out" -- "$program" "\$@" \\
               2>/dev/null ;;
esac
EOF
  chmod +x "$work/wrap-$side.sh"
}
wrapper z "$(command -v sz)"

# One bench_send run of one part (big, big-stdio, small, small-stdio) at one size;
# prints the output files of ours and of sz, one each.
run() {
  local mode=$1 part=$2 amount=$3 dir="$work/$1.$RANDOM"
  local option=--files
  case "$part" in big*) option=--size ;; esac
  mkdir "$dir"
  COUNT_DIR=$dir COUNT_MODE=$mode \
    "$bench" --runs 1 --parts "$part" "$option" "$amount" --cli "$work/wrap-k.sh" \
    --sz "$work/wrap-z.sh" >/dev/null 2>&1 ||
    echo "  ($mode $part: a transfer failed; the counts are not comparable)" >&2
  ls "$dir"/k/* "$dir"/z/*
}

count() { grep ",$2," "$1" | cut -d, -f1; }
ir() { grep '^totals:' "$1" | awk '{ print $2 }'; }
# (large - small) / (n - 1)
per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (b - a) / (n - 1) }'; }

# One row: label, the part, and how many files or megabytes make the large run.
row() {
  local label=$1 part=$2 n=$3 side=$4
  local -a p1 pn c1 cn
  mapfile -t p1 < <(run perf "$part" 1)
  mapfile -t pn < <(run perf "$part" "$n")
  mapfile -t c1 < <(run callgrind "$part" 1)
  mapfile -t cn < <(run callgrind "$part" "$n")
  local i=0
  [ "$side" = z ] && i=1
  if [ ${#p1[@]} -ne 2 ] || [ ${#pn[@]} -ne 2 ] || [ ${#c1[@]} -ne 2 ] || [ ${#cn[@]} -ne 2 ]; then
    echo "$label: no counts" >&2
    return
  fi
  local a=${p1[$i]} b=${pn[$i]}
  printf "%-40s %9s %8s %8s %8s %8s %8s %14s\n" "$label" \
    "$(per "$(count "$a" raw_syscalls:sys_enter)" "$(count "$b" raw_syscalls:sys_enter)" "$n")" \
    "$(per "$(count "$a" syscalls:sys_enter_read)" "$(count "$b" syscalls:sys_enter_read)" "$n")" \
    "$(per "$(count "$a" syscalls:sys_enter_write)" "$(count "$b" syscalls:sys_enter_write)" "$n")" \
    "$(per "$(count "$a" syscalls:sys_enter_poll)" "$(count "$b" syscalls:sys_enter_poll)" "$n")" \
    "$(per "$(count "$a" context-switches)" "$(count "$b" context-switches)" "$n")" \
    "$(per "$(count "$a" page-faults)" "$(count "$b" page-faults)" "$n")" \
    "$(per "$(ir "${c1[$i]}")" "$(ir "${cn[$i]}")" "$n")"
}

header() {
  printf "%-40s %9s %8s %8s %8s %8s %8s %14s\n" "$1" syscalls reads writes polls switches \
    faults instructions
}

header "sender, per file ($files files)"
for i in "${!clis[@]}"; do
  wrapper k "${clis[$i]}"
  row "${labels[$i]}" small "$files" k
  row "${labels[$i]} --port -" small-stdio "$files" k
done
row sz small "$files" z
header "sender, per MiB ($megabytes MiB)"
for i in "${!clis[@]}"; do
  wrapper k "${clis[$i]}"
  row "${labels[$i]}" big "$megabytes" k
  row "${labels[$i]} --port -" big-stdio "$megabytes" k
done
row sz big "$megabytes" z
