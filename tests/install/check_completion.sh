#!/usr/bin/env bash
# Checks the bash completion of kestrelink-cli: subcommands, options, option values and
# device paths for --port. Usage: check_completion.sh COMPLETION_FILE
set -o pipefail
main=/usr/share/bash-completion/bash_completion
if [ ! -r "$main" ]; then
  echo "bash-completion is not installed: skipped"
  exit 77
fi
# shellcheck disable=SC1090
source "$main"
# shellcheck disable=SC1090
source "$1"

failures=0
# expect "WORDS..." "word that must be offered"...
expect() {
  local line=$1
  shift
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _kestrelink_cli kestrelink-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local want got
  for want in "$@"; do
    got=no
    for w in "${COMPREPLY[@]}"; do [[ $w == "$want" ]] && got=yes; done
    if [ $got = no ]; then
      echo "'$line': '$want' not offered (offered: ${COMPREPLY[*]})"
      failures=$((failures + 1))
    fi
  done
}

expect "kestrelink-cli " receive send convert --help --version
expect "kestrelink-cli rec" receive
expect "kestrelink-cli receive --" --port --baud --parity --stop-bits --handshake --type --dir --ack-interval --root --wait --resume --no-resume
expect "kestrelink-cli send --" --window --no-window --escape-all --names-euc --convert-contents
expect "kestrelink-cli send --handshake " none rts-cts xon-xoff
expect "kestrelink-cli send --parity " none odd even mark space
expect "kestrelink-cli receive --stop-bits " 1 1.5 2
expect "kestrelink-cli receive --type " default text binary
expect "kestrelink-cli receive --baud 9" 921600 9600
expect "kestrelink-cli convert --to " euc-jp shift-jis
expect "kestrelink-cli receive --port " pty -
# Device paths: whatever serial devices this machine has, and a path typed by hand.
for d in /dev/ttyS0 /dev/ttyUSB0 /dev/ttyACM0; do
  [ -e "$d" ] && expect "kestrelink-cli receive --port " "$d"
done
expect "kestrelink-cli receive --port /dev/nul" /dev/null

exit $((failures > 0))
