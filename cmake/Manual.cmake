# The user manual: docs/manual/<lang>.md turned into HTML pages with cmark, beside the
# programs in the build tree (bin/manual) and installed with the documentation. The
# Help button opens the page of the language in use, or the English one.
find_program(CMARK cmark REQUIRED)
set(CALYX_MANUAL_DIR ${CALYX_BIN_DIR}/manual)
set(calyx_manual_pages)
foreach(lang en zh)
  set(source ${PROJECT_SOURCE_DIR}/docs/manual/${lang}.md)
  if(lang STREQUAL "en")
    set(page ${CALYX_MANUAL_DIR}/index.html)
  else()
    set(page ${CALYX_MANUAL_DIR}/index.${lang}.html)
  endif()
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DCMARK=${CMARK} -DSOURCE=${source} -DPAGE=${page} -DLANG=${lang}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/ManualPage.cmake
    COMMENT "Manual page ${lang}")
  list(APPEND calyx_manual_pages ${page})
endforeach()
add_custom_target(calyx_manual ALL DEPENDS ${calyx_manual_pages})
install(FILES ${calyx_manual_pages} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/calyx/manual)
