# What a desktop and a Debian system expect beside the programs: the menu entry, the
# icon in the hicolor theme, the AppStream metadata, man pages made from each
# program's --help (so they cannot drift from it) and the sections of res/man/*.h2m,
# bash completion, the exporter's service with its configuration, the alert rules and
# dashboard, the copyright and changelog, and the Debian package (cpack -G DEB).

install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/calyx.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/io.github.calyx.calyx.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/app.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME calyx.svg)
foreach(program calyx calyx-cli calyx-sim)
  install(FILES ${PROJECT_SOURCE_DIR}/res/bash-completion/calyx
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/res/prometheus/calyx-alerts.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/calyx/prometheus)
install(FILES ${PROJECT_SOURCE_DIR}/res/grafana/calyx-fleet.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/calyx/grafana)

# The exporter's service: installed, not enabled (the maintainer scripts make its user).
# Debian 12 keeps unit files of packages in /lib/systemd/system.
install(FILES ${PROJECT_SOURCE_DIR}/res/systemd/calyx-export.service
        DESTINATION /lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/res/export.ini DESTINATION ${CALYX_INSTALL_SETTINGS_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# /usr/share/doc/calyx: the machine-readable copyright and the changelog, compressed
# without a time stamp so rebuilds give the same bytes.
find_program(GZIP gzip REQUIRED)
set(calyx_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/calyx)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/res/debian/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/res/debian/changelog)
add_custom_target(calyx_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/res/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${calyx_doc_dir})

if(CALYX_MAN)
  find_program(HELP2MAN help2man)
  if(NOT HELP2MAN)
    message(FATAL_ERROR "help2man makes the man pages: run scripts/setup, or configure "
                        "with -DCALYX_MAN=OFF")
  endif()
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
    set(include ${PROJECT_SOURCE_DIR}/res/man/${program}.h2m)
    # Only --help's standard output goes into the page: what Qt says on stderr while
    # starting is no part of it.
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --include=${include}
              --version-string=${PROJECT_VERSION} --name=${summary}
              --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GZIP} -9 -n -k -f ${page}
      DEPENDS ${program} ${include} VERBATIM)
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
# Lines of at most 80 characters: the control file keeps them as they are.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Calyx talks to one thermoelectric air-conditioning unit over a serial line:"
  "it polls the readings and alarms, reads and writes the parameters, draws the"
  "temperature curves and runs the unit's tests. calyx-cli offers the same from"
  "a terminal and serves a fleet of units as Prometheus metrics, also as the"
  "calyx-export service (installed, not enabled); calyx-sim simulates a unit."
  "Alert rules and a Grafana dashboard for the metrics are included.")
set(CPACK_PACKAGE_CONTACT "Calyx maintainers <maintainers@calyx.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The texts need a CJK font and a metric-compatible Arial.
# adduser for the exporter's system user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, fonts-liberation2, adduser")
# The program settings and the exporter's configuration are the system's: kept on
# upgrade when changed. The locally set engineer password is in a file of its own,
# not shipped, so setting it leaves the conffile as shipped.
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles
     "${CALYX_INSTALL_SETTINGS_DIR}/calyx-settings.ini\n"
     "${CALYX_INSTALL_SETTINGS_DIR}/export.ini\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles
    ${PROJECT_SOURCE_DIR}/res/debian/postinst ${PROJECT_SOURCE_DIR}/res/debian/prerm
    ${PROJECT_SOURCE_DIR}/res/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
