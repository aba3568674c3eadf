# Writes OUT with the source tree's "git describe" (empty without git or a git tree), and only
# when that changed, so that a build without a new commit rebuilds nothing.
# Usage: cmake -DSOURCE_DIR=DIR -DOUT=FILE -P tool_version.cmake
set(describe "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --always --dirty --tags
    OUTPUT_VARIABLE describe RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    set(describe "")
  endif()
endif()
set(text "// Written by cmake/tool_version.cmake.\n#pragma once\n#define CLI_GIT_DESCRIBE \"${describe}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
