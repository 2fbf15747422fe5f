# Every dependency is a Debian package (scripts/deps.sh). Nothing is downloaded.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(fmt REQUIRED)

find_path(TOMLPP_INCLUDE_DIR toml++/toml.h REQUIRED)
find_path(PCRE2_INCLUDE_DIR pcre2.h REQUIRED)
find_path(UTF8PROC_INCLUDE_DIR utf8proc.h REQUIRED)
find_path(CURL_INCLUDE_DIR curl/curl.h REQUIRED)
# Static archives where Debian ships them: a short-lived command pays for
# every shared library it loads.
find_library(PCRE2_LIBRARY NAMES libpcre2-8.a pcre2-8 REQUIRED)
find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a utf8proc REQUIRED)

add_library(vantle_deps INTERFACE)
target_include_directories(vantle_deps SYSTEM INTERFACE
  ${TOMLPP_INCLUDE_DIR} ${PCRE2_INCLUDE_DIR} ${UTF8PROC_INCLUDE_DIR} ${CURL_INCLUDE_DIR})
# fmt header-only; toml++ is compiled into one translation unit of ours;
# libcurl is never linked (the daemon loads it at run time).
target_compile_definitions(vantle_deps INTERFACE PCRE2_CODE_UNIT_WIDTH=8 PCRE2_STATIC UTF8PROC_STATIC)
target_link_libraries(vantle_deps INTERFACE
  nlohmann_json::nlohmann_json CLI11::CLI11 fmt::fmt-header-only
  ${PCRE2_LIBRARY} ${UTF8PROC_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
