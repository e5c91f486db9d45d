#!/usr/bin/env bash
# Takes pictures of the window application's two layouts for the README, without a
# display (Qt's offscreen platform), over a small sample folder and a virtual
# null-modem. Writes docs/screenshots/small-screen.png and large-screen.png.
# Usage: tools/screenshots.sh [path/to/kestrelink]   (default: build/kestrelink)
set -euo pipefail
cd "$(dirname "$0")/.."
app=${1:-build/kestrelink}
out=docs/screenshots
[ -x "$app" ] || { echo "screenshots: $app not found; build it first" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrelink-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/Documents/報告書" "$root/Desktop" "$root/Music" "$root/写真"
printf 'Kestrelink sample\r\n' > "$root/readme.txt"
head -c 1536 /dev/zero > "$root/memo.txt"
head -c 48213 /dev/zero > "$root/議事録.txt"
head -c 1572864 /dev/zero > "$root/photo.jpg"
head -c 734003 /dev/zero > "$root/写真/夏休み.jpg"
ln -s "写真" "$root/Pictures.lnk"
ln -s "readme.txt" "$root/お知らせ.txt.lnk"
touch -d '2002-03-05 09:07:03' "$root"/*.txt "$root"/*.jpg

export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state HOME=$root
export KESTRELINK_ROOT=$root TZ=UTC
"$app" --port pty --small-screen --screenshot "$out/small-screen.png" 2>/dev/null
"$app" --port pty --large-screen --screenshot "$out/large-screen.png" 2>/dev/null
echo "screenshots: wrote $out/small-screen.png and $out/large-screen.png"
