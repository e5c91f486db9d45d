#!/usr/bin/env bash
# Takes pictures of the window application's two layouts for the README, in English and
# in Japanese, on a virtual X display (Xvfb: a 320x480 screen for the small layout, a
# 1280x800 one for the large), over a small sample folder and a virtual null-modem.
# Writes docs/screenshots/small-screen.png and large-screen.png, then transfer.png (a
# receive in progress: sz sends two files over a line slowed to about 3 KB/s, and the
# window receives them by itself) and transfer-log.png (the window after it); the
# Japanese ones end in -ja.png. Needs xvfb-run (xvfb, xauth), sz (lrzsz) and python3 for
# the slow line.
# Usage: tools/screenshots.sh [path/to/kestrelink]   (default: build/src/ui/kestrelink)
set -euo pipefail
cd "$(dirname "$0")/.."
app=${1:-build/src/ui/kestrelink}
out=docs/screenshots
[ -x "$app" ] || { echo "screenshots: $app not found; build it first" >&2; exit 1; }
mkdir -p "$out"

# A fixed place, so that the pictures show the same paths wherever they are made.
work=${TMPDIR:-/tmp}/kestrelink-sample
mkdir "$work" || { echo "screenshots: $work is in the way" >&2; exit 1; }
trap 'rm -rf "$work"' EXIT
root=$work/root

# The sample folder, made afresh for each language.
make_sample() {
  rm -rf "$root"
  mkdir -p "$root/Documents/報告書" "$root/Desktop" "$root/Music" "$root/写真"
  printf 'Kestrelink sample\r\n' > "$root/readme.txt"
  head -c 1536 /dev/zero > "$root/memo.txt"
  head -c 48213 /dev/zero > "$root/議事録.txt"
  head -c 1572864 /dev/zero > "$root/photo.jpg"
  head -c 734003 /dev/zero > "$root/写真/夏休み.jpg"
  ln -s "写真" "$root/Pictures.lnk"
  ln -s "readme.txt" "$root/お知らせ.txt.lnk"
  touch -d '2002-03-05 09:07:03' "$root"/*.txt "$root"/*.jpg
}

command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run not found (tools/setup-debian.sh)" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state HOME=$root
export KESTRELINK_ROOT=$root TZ=UTC
unset LC_ALL LC_MESSAGES LANGUAGE

# Runs the window on a screen of its own: shot LANG WIDTHxHEIGHT ARGS...
shot() {
  local lang=$1 size=$2
  shift 2
  LANG=$lang xvfb-run -a -s "-screen 0 ${size}x24" "$app" "$@"
}

# The slow line: the partner end of the virtual null-modem, raw, with sz behind a relay
# that passes sz's output at a few KB a second.
partner_side() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, select, subprocess, sys, termios, time, tty
dev, folder, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
fd = os.open(dev, os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
sz = subprocess.Popen(["sz", "報告書.pdf", "memo.txt"], cwd=folder, stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
out = sz.stdout.fileno()
budget, last = 0.0, time.monotonic()
while True:
    now = time.monotonic()
    budget = min(budget + (now - last) * rate, 512)
    last = now
    r, _, _ = select.select([fd, out], [], [], 0.02)
    if fd in r:
        try:
            data = os.read(fd, 4096)
            if data:
                sz.stdin.write(data)
                sz.stdin.flush()
        except OSError:
            break
    if out in r and budget >= 64:
        data = os.read(out, int(budget))
        if not data:
            break
        os.write(fd, data)
        budget -= len(data)
sz.wait()
PY
}

send=$work/send
mkdir -p "$send"
head -c 24000 /dev/urandom > "$send/報告書.pdf"
head -c 6000 /dev/urandom > "$send/memo.txt"

for lang in C.UTF-8 ja_JP.UTF-8; do
  suffix=
  [ "$lang" = ja_JP.UTF-8 ] && suffix=-ja
  make_sample
  shot "$lang" 320x480 --port pty --small-screen --screenshot "$out/small-screen$suffix.png" 2>/dev/null
  shot "$lang" 1280x800 --port pty --large-screen --screenshot "$out/large-screen$suffix.png" 2>/dev/null

  : > "$work/app.err"
  shot "$lang" 1280x800 --port pty --large-screen --screenshot-transfer "$out/transfer$suffix.png" \
    --screenshot-log "$out/transfer-log$suffix.png" 2> "$work/app.err" &
  app_pid=$!
  pts=
  for _ in $(seq 100); do
    pts=$(grep -o '/dev/pts/[0-9]*' "$work/app.err" | head -1 || true)
    [ -n "$pts" ] && break
    sleep 0.1
  done
  [ -n "$pts" ] || { echo "screenshots: no partner device" >&2; kill "$app_pid"; exit 1; }
  partner_side "$pts" "$send" 3000 &
  relay_pid=$!
  wait "$app_pid"
  kill "$relay_pid" 2>/dev/null || true
  wait "$relay_pid" 2>/dev/null || true
done
echo "screenshots: wrote $out/small-screen, large-screen, transfer and transfer-log .png (-ja.png: Japanese)"
