#!/usr/bin/env bash
# Checks the bash completion of kestrelink-cli: subcommands, options, option values and
# device paths for --port. Usage: check_completion.sh COMPLETION_FILE PROGRAM
# Every option each command's --help lists is offered after "kestrelink-cli COMMAND -",
# and every value of a choice ("--parity none|odd|...") after the option: the completion
# is held to the parser's one definition of the options.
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

program=$2
for command in receive send convert; do
    help=$("$program" "$command" --help) || {
        echo "$program $command --help failed"
        failures=$((failures + 1))
        continue
    }
    # Option lines: "  -w,--ack-interval N   ..." or "  --parity none|odd|...  ...".
    options=() choices=()
    while read -r names value _; do
        IFS=, read -r -a forms <<<"$names"
        options+=("${forms[@]}")
        [[ $value == *"|"* ]] && choices+=("${forms[-1]}=$value")
    done < <(grep -E '^ +-' <<<"$help")
    [ ${#options[@]} -gt 3 ] || {
        echo "$command: no options found in its --help"
        failures=$((failures + 1))
    }
    expect "kestrelink-cli $command -" "${options[@]}"
    for choice in "${choices[@]}"; do
        IFS='|' read -r -a values <<<"${choice#*=}"
        expect "kestrelink-cli $command ${choice%%=*} " "${values[@]}"
    done
done

expect "kestrelink-cli " receive send convert --help --version
expect "kestrelink-cli rec" receive
expect "kestrelink-cli receive --" --port --baud --parity --stop-bits --handshake --type --dir --ack-interval --root --wait --resume --no-resume
expect "kestrelink-cli send --" --window --no-window --escape-all --names-euc --convert-contents
expect "kestrelink-cli send --handshake " none rts-cts xon-xoff
expect "kestrelink-cli send --parity " none odd even mark space
expect "kestrelink-cli receive --stop-bits " 1 1.5 2
expect "kestrelink-cli receive --type " default text binary
expect "kestrelink-cli send --protocol " auto zmodem ymodem xmodem
expect "kestrelink-cli receive --" --protocol --output
expect "kestrelink-cli receive --baud 9" 921600 9600
expect "kestrelink-cli convert --to " euc-jp shift-jis
expect "kestrelink-cli receive --port " pty -
# Device paths: whatever serial devices this machine has, and a path typed by hand.
for d in /dev/ttyS0 /dev/ttyUSB0 /dev/ttyACM0; do
  [ -e "$d" ] && expect "kestrelink-cli receive --port " "$d"
done
expect "kestrelink-cli receive --port /dev/nul" /dev/null

exit $((failures > 0))
