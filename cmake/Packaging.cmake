# What `cmake --install` and the package carry besides the executable: the
# manual page and the shell completions. `cmake --build <dir> --target
# package` makes the Debian package (a .tar.gz elsewhere).

# The manual page, compressed where the system's convention wants it.
set(VANTLE_MANUAL ${PROJECT_SOURCE_DIR}/man/vantle.1)
if(APPLE)
  install(FILES ${VANTLE_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  set(VANTLE_MANUAL_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/vantle.1.gz)
  add_custom_command(OUTPUT ${VANTLE_MANUAL_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${VANTLE_MANUAL} > ${VANTLE_MANUAL_GZ}
    DEPENDS ${VANTLE_MANUAL}
    COMMENT "Compressing the manual page")
  add_custom_target(vantle_manual ALL DEPENDS ${VANTLE_MANUAL_GZ})
  install(FILES ${VANTLE_MANUAL_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The completion scripts come from the built executable itself, so that
# they always match its command line.
option(VANTLE_COMPLETIONS "Generate and install the bash, zsh and fish completions" ON)
if(VANTLE_COMPLETIONS AND NOT CMAKE_CROSSCOMPILING)
  set(completions ${CMAKE_CURRENT_BINARY_DIR}/completions)
  set(scripts)
  foreach(shell_and_file IN ITEMS "bash:vantle" "zsh:_vantle" "fish:vantle.fish")
    string(REPLACE ":" ";" pair ${shell_and_file})
    list(GET pair 0 shell)
    list(GET pair 1 name)
    add_custom_command(OUTPUT ${completions}/${shell}/${name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${completions}/${shell}
      COMMAND ${CMAKE_COMMAND} -DVANTLE=$<TARGET_FILE:vantle> -DSHELL_NAME=${shell}
        -DOUTPUT=${completions}/${shell}/${name} -P ${PROJECT_SOURCE_DIR}/cmake/Completion.cmake
      DEPENDS vantle ${PROJECT_SOURCE_DIR}/cmake/Completion.cmake
      COMMENT "Generating the ${shell} completion with the built vantle"
      VERBATIM)
    list(APPEND scripts ${completions}/${shell}/${name})
  endforeach()
  add_custom_target(vantle_completions ALL DEPENDS ${scripts})
  # Where each shell looks by itself: bash-completion in
  # PREFIX/share/bash-completion/completions (beside the command's bin/, in
  # ~/.local/share and in XDG_DATA_DIRS); fish in ~/.local/share/fish and
  # XDG_DATA_DIRS' vendor_completions.d; zsh in PREFIX/share/zsh/site-functions
  # (on zsh's own fpath for /usr/local), except Debian's zsh, whose fpath
  # holds /usr/share/zsh/vendor-completions instead. The zsh folder is chosen
  # when the prefix is known, at install time (`cmake --install --prefix`,
  # the package's /usr). scripts/install.sh says what a shell lacks.
  install(FILES ${completions}/bash/vantle DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(CODE "
    set(vantle_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
    if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\" AND EXISTS /etc/debian_version)
      set(vantle_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
    endif()
    file(INSTALL \"${completions}/zsh/_vantle\" DESTINATION \"\${vantle_zsh_dir}\")
  ")
  install(FILES ${completions}/fish/vantle.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()

set(CPACK_PACKAGE_NAME vantle)
set(CPACK_PACKAGE_VENDOR vantle)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One GitHub poller for many coding agents")
set(CPACK_PACKAGE_DESCRIPTION
  "Agents that wait for CI, reviews or deployments tend to poll GitHub in loops, and every loop spends the same \
per-user API budget. vantle replaces those loops with one daemon that polls GitHub for everybody and writes \
what it learns into a local state directory; the agents ask vantle state, vantle list and vantle wait, which \
read only those files. vantle hook refuses an agent's shell commands that would start a polling loop.")
set(CPACK_STRIP_FILES ON)
if(APPLE)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(VANTLE_PACKAGE_MAINTAINER "vantle maintainers <maintainers@vantle.invalid>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VANTLE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The daemon loads libcurl at run time (7.63 brought the URL API it uses), so
# dpkg-shlibdeps cannot see it; it verifies GitHub's certificate against the
# system's. gh supplies the token and git finds the repository of a checkout.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.63), ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gh, git")
find_program(VANTLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VANTLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
