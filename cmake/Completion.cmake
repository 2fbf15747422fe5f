# Writes the completion script of one shell with the built vantle:
#   cmake -DVANTLE=<vantle> -DSHELL_NAME=<bash|zsh|fish> -DOUTPUT=<file> -P Completion.cmake
# A failure stops the build: a package without its completions is broken.
execute_process(COMMAND "${VANTLE}" completion "${SHELL_NAME}"
  OUTPUT_FILE "${OUTPUT}.tmp" ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "vantle completion ${SHELL_NAME} failed (${status}): ${error}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
