# cmake -DLUPDATE=lupdate -DSOURCE_DIR=repository -DTS=file.ts -DWORK=folder -P translations_complete.cmake
# Fails when a text of the window, its dialogs or the engine's file words has no
# translation: lupdate, run over the sources into a copy of the Linguist file, marks
# every text new to it, or still untranslated in it, "unfinished".
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK}/${name}")
configure_file("${TS}" "${copy}" COPYONLY)
execute_process(
  COMMAND "${LUPDATE}" -no-obsolete -locations none -I "${SOURCE_DIR}/src"
          "${SOURCE_DIR}/src/ui" "${SOURCE_DIR}/src/dialogs"
          "${SOURCE_DIR}/src/engine/file_words.cpp" -ts "${copy}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${rc}):\n${out}\n${err}")
endif()
file(READ "${copy}" content)
string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation type=\"unfinished\"" unfinished "${content}")
string(REGEX MATCHALL "<source>[^<]*</source>[ \t\r\n]*<translation></translation>" empty "${content}")
set(missing ${unfinished} ${empty})
if(missing)
  list(LENGTH missing count)
  string(REGEX REPLACE "[ \t\r\n]*<translation[^;]*" "" missing "${missing}")
  string(REPLACE ";" "\n" missing "${missing}")
  message(FATAL_ERROR "${count} text(s) without a translation in ${name} "
                      "(run lupdate as tools/update-translations.sh does, then translate):\n${missing}")
endif()
message(STATUS "${name}: every text translated")
