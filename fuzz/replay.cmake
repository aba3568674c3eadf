# The fuzz corpora replayed through the normal build (label unit): every seed and every
# reproducer in fuzz/corpus/NAME/ runs once through harness NAME, so a fixed finding
# stays fixed under every compiler and sanitizer preset.
include(${CMAKE_SOURCE_DIR}/fuzz/harnesses.cmake)
set(_fuzz_dir ${CMAKE_SOURCE_DIR}/fuzz)

add_executable(fuzz_replay_wordecho ${_fuzz_dir}/support/wordecho.cpp)
add_library(fuzzreplay STATIC ${_fuzz_dir}/support/fuzz_support.cpp ${_fuzz_dir}/support/replay_main.cpp)
target_include_directories(fuzzreplay PUBLIC ${_fuzz_dir})
target_link_libraries(fuzzreplay PUBLIC ${UPDATE_FUZZ_LIBRARIES})
target_compile_definitions(fuzzreplay PRIVATE FUZZ_WORDECHO_BIN="$<TARGET_FILE:fuzz_replay_wordecho>")

# These harnesses start the word printer (a program of this build). Under a cross build's
# emulator that only works where the host runs the target's programs by itself, which is the
# condition of the e2e lane there, so they go with that lane.
set(_fuzz_starting_programs run_cmd shell_lines)

foreach(name ${UPDATE_FUZZ_HARNESSES})
  add_executable(fuzz_replay_${name} ${_fuzz_dir}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_replay_${name} PRIVATE fuzzreplay)
  target_link_options(fuzz_replay_${name} PRIVATE -Wl,--wrap=exit)
  add_dependencies(fuzz_replay_${name} fuzz_replay_wordecho)
  add_test(NAME fuzz_replay.${name} COMMAND fuzz_replay_${name} ${_fuzz_dir}/corpus/${name})
  set(_fuzz_label unit)
  if(CMAKE_CROSSCOMPILING AND name IN_LIST _fuzz_starting_programs)
    set(_fuzz_label e2e)
  endif()
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS ${_fuzz_label} TIMEOUT 300)
endforeach()
