#!/usr/bin/env bash
# Builds the Debian packages from a finished build (kestrelink-cli, and kestrelink when
# the window application was built), checks them with lintian, installs them on this
# machine, checks the installed programs (version, a short transfer over a virtual
# null-modem with sz, the manual pages, the desktop entry, the completion), and removes
# them again.
# Usage: package_test.sh BUILD_DIR. Exit 77 (skipped) when not root, without dpkg, or
# when a kestrelink package is installed already (it is left alone).
#
# lintian must report no error and no warning; its informational tags are shown. A
# warning that has to stay is matched by `explained` below, with its reason beside it.
set -euo pipefail
build=$(cd "$1" && pwd)

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-shlibdeps cpack sz lintian; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
for package in kestrelink kestrelink-cli; do
  if dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q 'install ok installed'; then
    skip "a $package package is installed already"
  fi
done

work=$(mktemp -d)
installed=no
cleanup() {
  [ $installed = yes ] && dpkg --purge kestrelink kestrelink-cli >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/pkg/kestrelink-cli_*.deb)
gui=no
[ -x "$build/src/ui/kestrelink" ] && gui=yes
[ $gui = yes ] && debs+=("$work"/pkg/kestrelink_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "missing package: $deb"; ls "$work/pkg"; exit 1; }
  echo "package: $(basename "$deb"), depends: $(dpkg-deb -f "$deb" Depends)"
done
# The command-line tool needs the C++ library and nothing of Qt.
depends=$(dpkg-deb -f "${debs[0]}" Depends)
case $depends in *libc6*) ;; *) echo "no library dependencies computed"; exit 1 ;; esac
case $depends in *qt*) echo "kestrelink-cli depends on Qt: $depends"; exit 1 ;; esac
if [ $gui = yes ]; then
  depends=$(dpkg-deb -f "${debs[1]}" Depends)
  case $depends in *libqt6widgets6*) ;; *) echo "the window application's Qt dependency is missing"; exit 1 ;; esac
  case $depends in *"kestrelink-cli (= "*) ;; *) echo "kestrelink does not depend on kestrelink-cli"; exit 1 ;; esac
fi

# lintian: errors and warnings fail the test, but for those explained above.
explained='^$'  # none so far
lintian --display-info --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 || true
if grep -E '^[EW]: ' "$work/lintian.log" | grep -Ev "$explained"; then
  echo "lintian found the problems above"
  exit 1
fi
grep -E '^[IN]: ' "$work/lintian.log" || true

dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
installed=yes
dpkg -L kestrelink-cli
deb=${debs[0]}

cli=/usr/bin/kestrelink-cli
[ "$("$cli" --version)" = "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)" ] ||
  { echo "unexpected version: $("$cli" --version)"; exit 1; }
test -s /usr/share/man/man1/kestrelink-cli.1.gz
test -s /usr/share/bash-completion/completions/kestrelink-cli
test -s /usr/share/doc/kestrelink-cli/copyright
test -s /usr/share/doc/kestrelink-cli/changelog.gz
if [ $gui = yes ]; then
  test -x /usr/bin/kestrelink
  test -s /usr/share/man/man1/kestrelink.1.gz
  test -s /usr/share/applications/kestrelink.desktop
  test -s /usr/share/icons/hicolor/48x48/apps/kestrelink.png
  QT_QPA_PLATFORM=offscreen /usr/bin/kestrelink --version
fi

# A short transfer with the installed program: it receives over a virtual null-modem
# what sz sends on the other end.
mkdir -p "$work/in" "$work/out" "$work/config" "$work/state"
head -c 200000 /dev/urandom >"$work/out/sample.bin"
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
unset KESTRELINK_PORT KESTRELINK_ROOT
"$cli" receive --port pty --dir "$work/in" 2>"$work/cli.err" &
receiver=$!
partner=""
for _ in $(seq 100); do
  partner=$(sed -n 's/^kestrelink-cli: partner device: //p' "$work/cli.err")
  [ -n "$partner" ] && break
  sleep 0.1
done
[ -n "$partner" ] || { cat "$work/cli.err"; exit 1; }
(cd "$work/out" && timeout 60 sz -b sample.bin <"$partner" >"$partner" 2>"$work/sz.err") || { cat "$work/sz.err"; exit 1; }
wait "$receiver" || { echo "receive failed"; cat "$work/cli.err"; exit 1; }
cmp "$work/out/sample.bin" "$work/in/sample.bin"
echo "installed kestrelink-cli received the file"

dpkg --purge kestrelink kestrelink-cli >/dev/null
installed=no
if [ -e "$cli" ]; then echo "$cli left behind"; exit 1; fi
echo "package installed, used and removed"
