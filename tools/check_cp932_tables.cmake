# Regenerates the code page 932 tables and compares them with the checked-in copy: run as
#   cmake -DPYTHON=<python3> -DSOURCE_DIR=<repository> -DOUTPUT=<build>/cp932_unicode_tables.cpp
#         [-DCHARMAP=<map>] -P check_cp932_tables.cmake
# Skips (prints "SKIPPED:" and succeeds) when the character map or Python is missing, so
# the test says why it did not run instead of failing on a machine without them.
if(NOT CHARMAP)
  set(CHARMAP /usr/share/i18n/charmaps/WINDOWS-31J.gz)
endif()
if(NOT PYTHON)
  message("SKIPPED: python3 was not found")
  return()
endif()
if(NOT EXISTS "${CHARMAP}")
  message("SKIPPED: ${CHARMAP} is not on this machine (Debian package locales)")
  return()
endif()
execute_process(
  COMMAND "${PYTHON}" "${SOURCE_DIR}/tools/gen_cp932_tables.py" -o "${OUTPUT}" "${CHARMAP}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "tools/gen_cp932_tables.py failed (${result})")
endif()
set(checked_in "${SOURCE_DIR}/src/kanji/cp932_unicode_tables.cpp")
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${checked_in}"
  RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "src/kanji/cp932_unicode_tables.cpp differs from what "
    "tools/gen_cp932_tables.py makes of ${CHARMAP} (regenerated copy: ${OUTPUT}); "
    "regenerate it with: tools/gen_cp932_tables.py -o src/kanji/cp932_unicode_tables.cpp")
endif()
