# Helpers that put each kind of target where the tools expect it:
# programs in bin/, tests in tests/, benchmarks in bench/, fuzz targets in fuzz/.

include(GoogleTest)

# The tests of code that hands work between threads (THREADED below): `./dev test` runs
# them under ThreadSanitizer, built through this target alone.
add_custom_target(threaded_tests)

# dv_add_test(NAME [THREADED] SOURCES ... LIBS ... [ENVIRONMENT VAR=VALUE ...])
# THREADED labels the test "threads" and adds it to threaded_tests.
function(dv_add_test name)
  cmake_parse_arguments(T "THREADED" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DV_TEST_OUTPUT_DIRECTORY})
  target_compile_definitions(${name} PRIVATE
    DV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    DV_TEST_BIN_DIR="${DV_TEST_OUTPUT_DIRECTORY}"
    DV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(properties TIMEOUT 300)
  if(T_THREADED)
    list(APPEND properties LABELS threads)
    add_dependencies(threaded_tests ${name})
  endif()
  if(T_ENVIRONMENT)
    # The test runs under env(1) with its NAME=VALUE words: the test discovery passes a
    # property value of several entries on as its first entry only, which lost every
    # entry but the first.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# dv_add_bench(NAME SOURCES ... LIBS ...)
function(dv_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DV_BENCH_OUTPUT_DIRECTORY})
endfunction()

# dv_add_fuzz(NAME SOURCES ... LIBS ... CORPUS dir)
# With DV_FUZZ the target is a libFuzzer program; otherwise it is built with a
# small driver that replays every file of the corpus, and that replay is a test.
function(dv_add_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(DV_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DV_FUZZ_OUTPUT_DIRECTORY})
  if(DV_FUZZ)
    add_test(NAME fuzz_corpus.${name} COMMAND ${name} -runs=0 ${F_CORPUS})
  else()
    add_test(NAME fuzz_corpus.${name} COMMAND ${name} ${F_CORPUS})
  endif()
endfunction()
