# What a desktop and a Debian system expect beside the programs: the menu entry, the
# icon in the hicolor theme, the AppStream metadata, man pages made from each
# program's --help (so they cannot drift from it), and the Debian package (cpack -G DEB).

install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/calyx.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/io.github.calyx.calyx.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/app.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME calyx.svg)

if(CALYX_MAN)
  find_program(HELP2MAN help2man)
  if(NOT HELP2MAN)
    message(FATAL_ERROR "help2man makes the man pages: run scripts/setup, or configure "
                        "with -DCALYX_MAN=OFF")
  endif()
  find_program(GZIP gzip REQUIRED)
  set(calyx_man_pages)
  foreach(program calyx calyx-cli calyx-sim)
    if(program STREQUAL "calyx")
      set(summary "desktop workbench for a thermoelectric air-conditioning unit")
    elseif(program STREQUAL "calyx-cli")
      set(summary "talk to a thermoelectric air-conditioning unit from a terminal")
    else()
      set(summary "simulated thermoelectric air-conditioning unit on a pseudo-terminal")
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION} --name=${summary}
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GZIP} -9 -n -k -f ${page}
      DEPENDS ${program} VERBATIM)
    list(APPEND calyx_man_pages ${page})
  endforeach()
  add_custom_target(calyx_man_pages ALL DEPENDS ${calyx_man_pages})
  list(TRANSFORM calyx_man_pages APPEND .gz OUTPUT_VARIABLE calyx_man_pages_gz)
  install(FILES ${calyx_man_pages_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The package installs where it was configured: build it from a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr so the settings land in /etc/calyx.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME calyx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Staged with DESTDIR, so the absolute /etc/calyx lands in the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Workbench for a thermoelectric air-conditioning unit")
set(CPACK_PACKAGE_DESCRIPTION
    "Calyx talks to one thermoelectric air-conditioning unit over a serial line: it polls \
the readings and alarms, reads and writes the parameters, draws the temperature curves and \
runs the unit's tests. calyx-cli offers the same from a terminal, calyx-sim simulates a unit.")
set(CPACK_PACKAGE_CONTACT "Calyx maintainers <calyx@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The texts need a CJK font and a metric-compatible Arial.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, fonts-liberation2")
# The program settings are the system's configuration: kept on upgrade when changed.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles
     "${CALYX_INSTALL_SETTINGS_DIR}/calyx-settings.ini\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
include(CPack)
