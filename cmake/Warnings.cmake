# calyx_warnings(target): the project's warning set, errors in CI-like builds.
option(CALYX_WERROR "Treat warnings as errors" OFF)
function(calyx_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
    $<$<BOOL:${CALYX_WERROR}>:-Werror>)
endfunction()
