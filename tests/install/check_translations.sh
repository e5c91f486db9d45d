#!/usr/bin/env bash
# The command line's messages in Japanese: every source text of kestrelink-cli (what
# xgettext finds in src/cli under Tr, and the engine's file words) has a translation in
# po/ja.po that is neither missing, empty nor fuzzy; and under a Japanese locale the program says its errors in
# Japanese, under any other in English, with the Japanese never added as advice.
# Usage: check_translations.sh SOURCE_DIR PROGRAM WORK_DIR
set -uo pipefail
source_dir=$1 program=$2 work=$3
mkdir -p "$work"
failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

pot=$work/kestrelink-cli.pot
xgettext --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=QT_TRANSLATE_NOOP:2 \
  --no-location --omit-header \
  -o "$pot" "$source_dir"/src/cli/*.cpp "$source_dir"/src/engine/file_words.cpp || exit 1
[ -s "$pot" ] || fail "xgettext found no texts under Tr in src/cli"
# Every source text is in the catalogue...
if ! out=$(msgcmp --use-untranslated "$source_dir/po/ja.po" "$pot" 2>&1); then
  echo "$out"
  fail "po/ja.po lacks texts of the sources (above)"
fi
# ...translated, and not only guessed.
untranslated=$(msgattrib --untranslated --no-obsolete "$source_dir/po/ja.po" | grep -c '^msgid "..*"')
fuzzy=$(msgattrib --only-fuzzy --no-obsolete "$source_dir/po/ja.po" | grep -c '^msgid "..*"')
[ "$untranslated" -eq 0 ] || fail "po/ja.po: $untranslated texts without a translation"
[ "$fuzzy" -eq 0 ] || fail "po/ja.po: $fuzzy fuzzy translations"

# The program itself, when this machine has the Japanese locale.
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  ja=$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=ja_JP.UTF-8 "$program" receive --wait soon 2>&1)
  en=$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 "$program" receive --wait soon 2>&1)
  [[ $ja == *"--wait"* && $ja == *"秒"* ]] || fail "no Japanese under ja_JP.UTF-8: $ja"
  [[ $en == *"invalid value 'soon'"* ]] || fail "not English under C.UTF-8: $en"
  [[ $en == *[^[:ascii:]]* ]] && fail "Japanese under C.UTF-8: $en"
  [ "$(printf '%s\n' "$ja" | wc -l)" -eq "$(printf '%s\n' "$en" | wc -l)" ] ||
    fail "the Japanese message has other lines than the English one:"$'\n'"$ja"$'\n'"$en"
  # A device that is not there: one line, the reason first, our words around the
  # system's reason translated.
  port=(receive --port /dev/ttyNOPE --wait 1)
  ja=$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=ja_JP.UTF-8 XDG_CONFIG_HOME="$work/config" \
    "$program" "${port[@]}" 2>&1)
  en=$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 XDG_CONFIG_HOME="$work/config" \
    "$program" "${port[@]}" 2>&1)
  [[ $en == "kestrelink-cli: cannot open /dev/ttyNOPE: No such file or directory" ]] ||
    fail "not the reason in one English line under C.UTF-8: $en"
  [[ $ja == "kestrelink-cli: /dev/ttyNOPE を開けません: "* && $ja != *$'\n'* ]] ||
    fail "not the reason in one Japanese line under ja_JP.UTF-8: $ja"
  # A file's reason from the engine, in the summary's list, in the user's language.
  folder=(send --port /dev/null "$work")
  ja=$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=ja_JP.UTF-8 XDG_CONFIG_HOME="$work/config" \
    "$program" "${folder[@]}" 2>&1 | tail -n 1)
  [[ $ja == *"フォルダです"* && $ja != *"is a folder"* ]] ||
    fail "the engine's reason not translated in the summary under ja_JP.UTF-8: $ja"
else
  echo "no ja_JP.UTF-8 locale here (tools/setup-debian.sh makes it): the program's output not checked"
fi
exit $((failures > 0))
