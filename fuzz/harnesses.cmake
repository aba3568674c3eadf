# Reads fuzz/harnesses.txt into UPDATE_FUZZ_HARNESSES (the names, in order).
file(STRINGS ${CMAKE_SOURCE_DIR}/fuzz/harnesses.txt _fuzz_lines REGEX "^[a-z]")
set(UPDATE_FUZZ_HARNESSES)
foreach(_line ${_fuzz_lines})
  string(REGEX REPLACE "[ \t].*" "" _name "${_line}")
  list(APPEND UPDATE_FUZZ_HARNESSES ${_name})
endforeach()
# The libraries the harnesses exercise.
set(UPDATE_FUZZ_LIBRARIES updatecore)
# The URL harness holds the mask against libcurl's own parser, which a build that loads
# libcurl only for a download does not link in.
if(UPDATE_LAZY_LIBS)
  list(APPEND UPDATE_FUZZ_LIBRARIES CURL::libcurl)
endif()
