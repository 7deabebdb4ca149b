# cmake -DPROGRAM=... -DPAGE=... -P CheckManPage.cmake: the man page renders with
# `man -l` and names every option the program's --help names.
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} --help
                OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=200 MAN_KEEP_FORMATTING=
                        man --encoding=UTF-8 -l ${PAGE}
                OUTPUT_VARIABLE page ERROR_VARIABLE complaints RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR page STREQUAL "" OR NOT complaints STREQUAL "")
  message(FATAL_ERROR "man -l ${PAGE}: status ${status}\n${complaints}")
endif()
# man hyphenates and uses U+2010 for some hyphens; compare with plain ones, unbroken.
string(REPLACE "‐" "-" page "${page}")
string(REGEX REPLACE "-\n[ ]*" "-" page "${page}")
foreach(section NAME SYNOPSIS DESCRIPTION)
  if(NOT page MATCHES "\n${section}\n")
    message(FATAL_ERROR "${PAGE} has no ${section} section")
  endif()
endforeach()
string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
if(options STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help names no option")
endif()
foreach(option ${options})
  string(FIND "${page}" "${option}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE} lacks ${option} of ${PROGRAM} --help: rebuild the man pages")
  endif()
endforeach()
