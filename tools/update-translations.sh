#!/usr/bin/env bash
# Brings the Linguist files up to date with the window's and dialogs' texts: new texts
# appear untranslated ("unfinished"), vanished ones are dropped. Translate the new ones
# (with Qt Linguist or in the file) before committing; the translations_complete test
# fails until then.
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
for ts in translations/*.ts; do
  "$lupdate" -no-obsolete -locations none -I src src/ui src/dialogs src/engine/file_words.cpp -ts "$ts"
done
