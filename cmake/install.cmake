# Installing Kestrelink like any program of the system: the two programs, their manual
# pages, the desktop entry and icons of the window application, bash completion for
# kestrelink-cli; and Debian packages of all that (cpack -G DEB): kestrelink-cli (the
# component "cli": the command-line tool, without Qt) and kestrelink (the component
# "gui": the window application, depending on kestrelink-cli). Included at the end of
# the top CMakeLists.txt.

include(GNUInstallDirs)

set(KESTREL_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

# The install component (and so the package) of what belongs to `program`.
function(kestrel_component program out)
  if(program STREQUAL "kestrelink")
    set(${out} gui PARENT_SCOPE)
  else()
    set(${out} cli PARENT_SCOPE)
  endif()
endfunction()

# Programs.
install(TARGETS kestrelink-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
if(TARGET kestrelink)
  install(TARGETS kestrelink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
endif()

# Manual pages: docs/man/*.1.in are the sources; the build fills in the version and
# compresses them as Debian installs manual pages.
find_program(KESTREL_GZIP gzip)
set(KESTREL_MAN_PAGES kestrelink-cli)
if(TARGET kestrelink)
  list(APPEND KESTREL_MAN_PAGES kestrelink)
endif()
set(KESTREL_MAN_OUTPUTS "")
foreach(page IN LISTS KESTREL_MAN_PAGES)
  kestrel_component(${page} component)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.1.in)
  set(roff ${PROJECT_BINARY_DIR}/man/${page}.1)
  add_custom_command(OUTPUT ${roff}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${roff} -DKESTREL_VERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/configure_file.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/configure_file.cmake
    COMMENT "Manual page ${page}(1)")
  if(KESTREL_GZIP)
    add_custom_command(OUTPUT ${roff}.gz
      COMMAND ${KESTREL_GZIP} -9 -n -c ${roff} > ${roff}.gz
      DEPENDS ${roff})
    list(APPEND KESTREL_MAN_OUTPUTS ${roff}.gz)
    install(FILES ${roff}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  else()
    list(APPEND KESTREL_MAN_OUTPUTS ${roff})
    install(FILES ${roff} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endif()
endforeach()
# Each package's copyright file and changelog (Debian's format, compressed as policy
# asks: a native package's changelog is changelog.gz).
set(KESTREL_PACKAGES kestrelink-cli)
if(TARGET kestrelink)
  list(APPEND KESTREL_PACKAGES kestrelink)
endif()
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -DIN=${KESTREL_DATA_DIR}/debian/changelog.in -DOUT=${changelog}
          -DKESTREL_VERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/configure_file.cmake
  DEPENDS ${KESTREL_DATA_DIR}/debian/changelog.in ${PROJECT_SOURCE_DIR}/cmake/configure_file.cmake)
list(APPEND KESTREL_MAN_OUTPUTS ${changelog})
if(KESTREL_GZIP)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${KESTREL_GZIP} -9 -n -c ${changelog} > ${changelog}.gz
    DEPENDS ${changelog})
  list(APPEND KESTREL_MAN_OUTPUTS ${changelog}.gz)
endif()
foreach(package IN LISTS KESTREL_PACKAGES)
  kestrel_component(${package} component)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${KESTREL_DATA_DIR}/debian/copyright DESTINATION ${docdir} COMPONENT ${component})
  if(KESTREL_GZIP)
    install(FILES ${changelog}.gz DESTINATION ${docdir} COMPONENT ${component})
  endif()
endforeach()
add_custom_target(kestrel_man_pages ALL DEPENDS ${KESTREL_MAN_OUTPUTS})

# The window application's desktop entry and icon (hicolor sizes drawn by
# tools/make_icons.py).
if(TARGET kestrelink)
  install(FILES ${KESTREL_DATA_DIR}/kestrelink.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
  install(DIRECTORY ${KESTREL_DATA_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
          COMPONENT gui)
endif()

# bash completion, found by name when kestrelink-cli is first completed.
install(FILES ${KESTREL_DATA_DIR}/kestrelink-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kestrelink-cli
        COMPONENT cli)

# Checks of the installed pieces.
if(KESTREL_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME man_page_options_cli
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/install/check_man_options.py
              --short ${PROJECT_BINARY_DIR}/man/kestrelink-cli.1 $<TARGET_FILE:kestrelink-cli>)
    set_tests_properties(man_page_options_cli PROPERTIES LABELS install)
    if(TARGET kestrelink)
      add_test(NAME man_page_options_gui
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/install/check_man_options.py
                ${PROJECT_BINARY_DIR}/man/kestrelink.1 $<TARGET_FILE:kestrelink>)
      set_tests_properties(man_page_options_gui PROPERTIES LABELS install
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
  endif()
  if(TARGET kestrelink)
    find_program(KESTREL_DESKTOP_FILE_VALIDATE desktop-file-validate)
    if(KESTREL_DESKTOP_FILE_VALIDATE)
      add_test(NAME desktop_entry_valid
        COMMAND ${KESTREL_DESKTOP_FILE_VALIDATE} ${KESTREL_DATA_DIR}/kestrelink.desktop)
      set_tests_properties(desktop_entry_valid PROPERTIES LABELS install)
    endif()
  endif()
  add_test(NAME bash_completion
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/check_completion.sh
            ${KESTREL_DATA_DIR}/kestrelink-cli.bash-completion $<TARGET_FILE:kestrelink-cli>)
  set_tests_properties(bash_completion PROPERTIES LABELS install SKIP_RETURN_CODE 77)
  # Every message of kestrelink-cli has its Japanese translation, and the program says
  # it under a Japanese locale.
  add_test(NAME cli_translations
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/check_translations.sh ${PROJECT_SOURCE_DIR}
            $<TARGET_FILE:kestrelink-cli> ${PROJECT_BINARY_DIR}/translations_cli)
  set_tests_properties(cli_translations PROPERTIES LABELS install)
  # The README's examples that run on a pseudo-terminal, as written.
  add_test(NAME readme_examples
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/check_readme_examples.sh
            ${PROJECT_SOURCE_DIR}/README.md $<TARGET_FILE:kestrelink-cli>)
  set_tests_properties(readme_examples PROPERTIES LABELS install SKIP_RETURN_CODE 77 TIMEOUT 300)
  # Builds the .deb, installs it, runs the installed programs, removes it again. Needs
  # root and dpkg; skipped otherwise. Not for sanitizer builds: nobody installs those.
  if(NOT KESTREL_SANITIZE)
    add_test(NAME debian_package
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/package_test.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(debian_package PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 600
      RUN_SERIAL TRUE)
  endif()
endif()

# The Debian packages, one per component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Marrowfield)
set(CPACK_PACKAGE_CONTACT
  "Kestrelink developers <maintainers@users.noreply.c-seed-6f3afbb3.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders as Debian has them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET kestrelink)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The library dependencies come from the binaries themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME kestrelink-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "lrzsz, picocom | minicom")
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "serial-line file transfer with ZMODEM, command-line tool\n"
  "Kestrelink moves files over a serial line with ZMODEM and falls back to\n"
  "YMODEM batch when the partner only speaks that. It converts file names and\n"
  "the contents of text files between UTF-8, Shift-JIS and EUC-JP on the way.\n"
  ".\n"
  "This package holds kestrelink-cli, which sends and receives from a shell or a\n"
  "script and serves terminal programs such as picocom, minicom and GNU screen as\n"
  "their transfer helper. It needs no graphical libraries.")
string(REPLACE ";" "" CPACK_DEBIAN_CLI_DESCRIPTION "${CPACK_DEBIAN_CLI_DESCRIPTION}")
set(CPACK_DEBIAN_GUI_PACKAGE_NAME kestrelink)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "kestrelink-cli (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GUI_DESCRIPTION
  "serial-line file transfer with ZMODEM, desktop window\n"
  "Kestrelink moves files over a serial line with ZMODEM and falls back to\n"
  "YMODEM batch when the partner only speaks that. It converts file names and\n"
  "the contents of text files between UTF-8, Shift-JIS and EUC-JP on the way.\n"
  ".\n"
  "This package holds the Qt window application kestrelink: a folder tree and a\n"
  "file list to receive into and send from, with dialogs for the serial line,\n"
  "the protocol and the kanji conversion.")
string(REPLACE ";" "" CPACK_DEBIAN_GUI_DESCRIPTION "${CPACK_DEBIAN_GUI_DESCRIPTION}")
include(CPack)
