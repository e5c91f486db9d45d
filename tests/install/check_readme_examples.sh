#!/usr/bin/env bash
# Runs the examples of README.md that a pseudo-terminal can run: each indented block
# after a line "<!-- example: ... -->", line by line, in a folder of its own with the
# built kestrelink-cli first on PATH and the files the examples name (somefile, a.txt
# and old.txt, Shift-JIS text). A line ending in "&" runs in the background, as in a
# shell; "/dev/pts/N" in the lines after it is the partner device it printed. Every
# line, and every background job, must exit 0. The examples are read from README.md
# itself, so that the README and the test cannot drift apart.
# Usage: check_readme_examples.sh README PROGRAM
set -uo pipefail
readme=$1
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
for tool in sz less; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: skipped"; exit 77; }
done
work=$(mktemp -d)
cleanup() {
  local pids
  pids=$(jobs -p)
  [ -n "$pids" ] && kill $pids 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export PATH=$work/bin:$PATH XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
unset KESTRELINK_PORT KESTRELINK_ROOT
mkdir -p "$work/bin" && ln -s "$program" "$work/bin/kestrelink-cli"

# "N<TAB>line" for each line of the Nth marked block.
mapfile -t lines < <(awk '
  /^<!-- example:/ { marked = 1; n++; next }
  marked && /^    / { sub(/^    /, ""); print n "\t" $0; inblock = 1; next }
  marked && inblock && !/^    / { marked = 0; inblock = 0 }' "$readme")
[ ${#lines[@]} -gt 0 ] || { echo "no marked examples in $readme"; exit 1; }

failures=0
block=0 dev="" job="" folder=""
finish_block() {
  [ -z "$job" ] && return
  local status
  # The background receive ends with its sender.
  for _ in $(seq 300); do kill -0 "$job" 2>/dev/null || break; sleep 0.1; done
  wait "$job"
  status=$?
  if [ $status -ne 0 ]; then
    echo "example $block: the background job exited $status:"
    cat "$folder/background.err"
    failures=$((failures + 1))
  fi
  job=""
}
for entry in "${lines[@]}"; do
  n=${entry%%$'\t'*} line=${entry#*$'\t'}
  if [ "$n" != "$block" ]; then
    finish_block
    block=$n dev=""
    folder=$work/example$n
    mkdir -p "$folder"
    printf 'some data\n' >"$folder/somefile"
    # "日本語テキスト" in Shift-JIS, and a path with a backslash.
    printf '\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67\nC:\\temp\n' >"$folder/a.txt"
    cp "$folder/a.txt" "$folder/old.txt"
  fi
  line=${line//\/dev\/pts\/N/$dev}
  echo "example $n: $line"
  if [[ $line == *"&" ]]; then
    (cd "$folder" && exec bash -c "${line%&}") 2>"$folder/background.err" &
    job=$!
    for _ in $(seq 100); do
      dev=$(sed -n 's/^kestrelink-cli: partner device: //p' "$folder/background.err")
      [ -n "$dev" ] && break
      sleep 0.1
    done
    [ -n "$dev" ] || { echo "example $n: no partner device"; cat "$folder/background.err"; failures=$((failures + 1)); }
  elif ! (cd "$folder" && timeout 60 bash -c "$line" </dev/null >"$folder/out" 2>"$folder/err"); then
    echo "example $n: failed:"
    cat "$folder/err"
    failures=$((failures + 1))
  fi
done
finish_block
# What the examples made: the received file, and the conversions.
received=("$work"/example*/in/somefile) converted=("$work"/example*/new.txt)
[ -f "${received[0]}" ] || { echo "no example received somefile"; failures=$((failures + 1)); }
[ "$(cat "${converted[0]}" 2>/dev/null)" = "日本語テキスト"$'\n''C:\temp' ] ||
  { echo "no example made new.txt, the text in UTF-8"; failures=$((failures + 1)); }
exit $((failures > 0))
