# Links `target` privately to the pkg-config module `module` when it is installed, and
# then defines `define` for the target's sources; without the module the target builds
# without that feature.
find_package(PkgConfig REQUIRED)

function(calyx_optional_package target prefix module define)
  pkg_check_modules(${prefix} IMPORTED_TARGET ${module})
  if(${prefix}_FOUND)
    target_link_libraries(${target} PRIVATE PkgConfig::${prefix})
    target_compile_definitions(${target} PRIVATE ${define})
  endif()
endfunction()
