# Compiler settings for vantle's own code only (third-party headers are system
# headers and stay quiet).
add_library(vantle_settings INTERFACE)
target_compile_options(vantle_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(VANTLE_WERROR)
  target_compile_options(vantle_settings INTERFACE -Werror)
endif()

if(VANTLE_ASAN AND VANTLE_TSAN)
  message(FATAL_ERROR "VANTLE_ASAN and VANTLE_TSAN exclude each other")
endif()
if(VANTLE_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VANTLE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(VANTLE_FUZZ)
  # Coverage instrumentation for libFuzzer in every object; the fuzz targets
  # add the fuzzer's main when they link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
