# The hardening flags Debian builds its packages with: checked buffer functions
# (needs optimisation), stack protection, and a read-only relocation table resolved at
# start. Sanitizer and unoptimised builds go without: fortify needs -O and clashes with
# the sanitizers' own checks (the fuzz targets run under AddressSanitizer).
if(NOT CALYX_SANITIZE AND NOT CALYX_FUZZ AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT CMAKE_BUILD_TYPE STREQUAL "")
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
