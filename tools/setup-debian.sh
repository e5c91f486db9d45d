#!/usr/bin/env bash
# Installs every Debian package Kestrelink needs to build, test and run, and the npm
# packages of the zmodem.js test partner (tests/interop/zmodemjs, never committed).
# Safe to run again: it only asks apt and npm for what is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-l10n-tools qt6-tools-dev libgl-dev
  fonts-ipafont-gothic
  lrzsz nkf locales gettext
  qemu-system-arm u-boot-qemu
  nodejs
  libtomlplusplus-dev libcli11-dev nlohmann-json3-dev libisal-dev
  clang libclang-rt-14-dev clang-format clang-tidy
  hyperfine ccache
  bash-completion desktop-file-utils dpkg-dev lintian
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# The Japanese locale: kestrelink-cli says its messages in Japanese under it, and a test
# checks that it does.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  echo "setup: making the ja_JP.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 ||
    echo "setup: could not make the ja_JP.UTF-8 locale; the Japanese messages are not tested" >&2
fi

# npm comes with some builds of nodejs and is a package of its own in Debian's.
if ! command -v npm >/dev/null; then
  echo "setup: installing npm"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi

# zmodem.js, the library web terminals embed, as an interop partner: the exact versions
# of package-lock.json. Without it those tests are skipped, so a failure here is only a
# warning.
partner="$(cd "$(dirname "$0")/.." && pwd)/tests/interop/zmodemjs"
if ! cmp -s "$partner/package-lock.json" "$partner/node_modules/.package-lock.json.installed" 2>/dev/null; then
  if (cd "$partner" && npm ci --no-audit --no-fund --loglevel=error) &&
     cp "$partner/package-lock.json" "$partner/node_modules/.package-lock.json.installed"; then
    echo "setup: zmodem.js installed for the interop tests"
  else
    echo "setup: npm ci failed in $partner; the zmodem.js interop tests will be skipped" >&2
  fi
fi
