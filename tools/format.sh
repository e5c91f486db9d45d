#!/usr/bin/env bash
# Formats the tree's C++ files with clang-format and the root .clang-format.
# Usage: tools/format.sh [--check] [FILE...]
#   (no files)  every tracked .cpp and .h file, except generated ones
#   --check     change nothing; list the files that are not formatted and fail if any
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
command -v clang-format >/dev/null || { echo "format: clang-format is missing (tools/setup-debian.sh)" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  # Generated files keep the generator's layout.
  mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v -x -e 'src/kanji/cp932_unicode_tables.cpp')
fi

if [ $check -eq 0 ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
unformatted=0
for f in "${files[@]}"; do
  if ! clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    unformatted=1
  fi
done
exit $unformatted
