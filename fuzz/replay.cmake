# The fuzz corpora replayed through the normal build (label unit): every seed and every
# reproducer in fuzz/corpus/NAME/ runs once through harness NAME, so a fixed finding
# stays fixed under every compiler and sanitizer preset.
include(${CMAKE_SOURCE_DIR}/fuzz/harnesses.cmake)
set(_fuzz_dir ${CMAKE_SOURCE_DIR}/fuzz)

add_executable(fuzz_replay_wordecho ${_fuzz_dir}/support/wordecho.cpp)
add_library(fuzzreplay STATIC ${_fuzz_dir}/support/fuzz_support.cpp ${_fuzz_dir}/support/replay_main.cpp)
target_include_directories(fuzzreplay PUBLIC ${_fuzz_dir})
target_link_libraries(fuzzreplay PUBLIC ${UPDATE_FUZZ_LIBRARIES})
# The word echo stands in for the programs the tool starts through the shell. In a cross build
# run under qemu-user the shell cannot start an ARM program (no binfmt_misc handler), so the
# host build's echo is used, as with devsim and fwpack.
set(_fuzz_wordecho "$<TARGET_FILE:fuzz_replay_wordecho>")
if(CMAKE_CROSSCOMPILING AND UPDATE_HOST_TOOLS_DIR)
  set(_fuzz_wordecho "${UPDATE_HOST_TOOLS_DIR}/tests/fuzz_replay_wordecho")
endif()
target_compile_definitions(fuzzreplay PRIVATE FUZZ_WORDECHO_BIN="${_fuzz_wordecho}")

foreach(name ${UPDATE_FUZZ_HARNESSES})
  add_executable(fuzz_replay_${name} ${_fuzz_dir}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_replay_${name} PRIVATE fuzzreplay)
  target_link_options(fuzz_replay_${name} PRIVATE -Wl,--wrap=exit)
  add_dependencies(fuzz_replay_${name} fuzz_replay_wordecho)
  add_test(NAME fuzz_replay.${name} COMMAND fuzz_replay_${name} ${_fuzz_dir}/corpus/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS unit TIMEOUT 300)
endforeach()
