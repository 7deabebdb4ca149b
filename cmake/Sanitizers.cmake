if(CALYX_SANITIZE)
  add_compile_options(-fsanitize=${CALYX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${CALYX_SANITIZE})
endif()
