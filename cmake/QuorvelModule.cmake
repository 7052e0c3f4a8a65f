# Helpers that give every module the same shape:
#   libs/<dir>/include/<target>/...   public headers
#   libs/<dir>/src/*.cpp              implementation
#   libs/<dir>/tests/*.cpp            one GoogleTest executable, <target>_tests

# Warnings for our own code only; third-party headers come in as SYSTEM.
add_library(qv_warnings INTERFACE)
target_compile_options(qv_warnings INTERFACE -Wall -Wextra -Werror)

# Every test program reuses one precompiled header of GoogleTest, GoogleMock and
# the standard headers the tests use most: parsing them took seconds in each of
# several hundred test units.
if(QV_BUILD_TESTS)
  add_library(qv_test_pch OBJECT "${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp")
  target_link_libraries(qv_test_pch PRIVATE qv_warnings GTest::gmock GTest::gtest Threads::Threads)
  target_precompile_headers(qv_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <array> <chrono> <cstdint> <filesystem> <fstream> <functional> <map>
    <memory> <optional> <sstream> <string> <string_view> <thread> <utility> <variant> <vector>)
endif()

# Adds every immediate subdirectory of <dir> that holds a CMakeLists.txt.
function(qv_add_subdirectories dir)
  file(GLOB children CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*/CMakeLists.txt")
  list(SORT children)
  foreach(child IN LISTS children)
    get_filename_component(child_dir "${child}" DIRECTORY)
    add_subdirectory("${child_dir}")
  endforeach()
endfunction()

# qv_module(<target> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...] [SOURCES <extra>...]
#           [UNITY_BATCH <sources per unit>])
# Builds a static library from src/*.cpp (or an INTERFACE library when there is none).
# UNITY_BATCH puts more sources than eight in one unit of the ci build, for a
# module whose sources each instantiate the same heavy templates again.
function(qv_module target)
  cmake_parse_arguments(ARG "" "UNITY_BATCH" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  if(NOT ARG_UNITY_BATCH)
    set(ARG_UNITY_BATCH 8)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  list(APPEND sources ${ARG_SOURCES})
  if(sources)
    add_library(${target} STATIC ${sources})
    # The ci build compiles sources a few at a time as one unit, as test files
    # are: most of a unit's time went to reading the headers its neighbours
    # read too. Each source is then an included file, which GCC takes for a
    # header: it would warn that a type with linkage (a coroutine's frame, a
    # template instance) uses a type of the source's own anonymous namespace,
    # which is harmless in a source file. Optimised builds keep one unit per
    # source: across a batch GCC inlines more and its flow warnings report
    # values as maybe uninitialised that are not, and the benchmarks measure
    # the program as it ships.
    if(QV_UNITY_LIBRARIES)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                                 UNITY_BUILD_BATCH_SIZE ${ARG_UNITY_BATCH})
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                         PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE qv_warnings ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The ci preset builds undefined-behaviour checks as traps (no runtime
# descriptors: a third of the compile time and most of each test program's start
# gone); AddressSanitizer then reports a trap with the stack of the check that fired.
# LeakSanitizer leaves out the system libraries' own leaks, listed by name in
# one file, quietly, so a test's standard error holds only what it said.
set(QV_LEAK_SUPPRESSIONS "${PROJECT_SOURCE_DIR}/cmake/lsan-suppressions.txt")
set(QV_TEST_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=handle_sigill=1"
    "LSAN_OPTIONS=print_suppressions=0:suppressions=${QV_LEAK_SUPPRESSIONS}")

# qv_module_tests(<target> [DEPS <deps>...] [TIMEOUT <seconds>] [SEPARATE <test files>...]
#                 [SHARDS <Suite>=<N>...])
# Builds tests/*.cpp into <target>_tests and registers each test case with CTest.
# SEPARATE names test files compiled on their own rather than in a batch, for
# headers that cannot share a unit with the others (Xlib's global names).
# SHARDS runs a suite of a few long cases as N CTest tests rather than one
# (scripts/discover-test-suites.py), so that they run side by side.
function(qv_module_tests target)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;SEPARATE;SHARDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(test_target ${target}_tests)
  add_executable(${test_target} ${sources})
  # Test files are compiled a few at a time as one unit, so the tests' shared
  # templates are instantiated once per batch rather than once per file; each
  # test file keeps its file-local names distinct from its neighbours'.
  set_target_properties(${test_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(ARG_SEPARATE)
    set_source_files_properties(${ARG_SEPARATE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_precompile_headers(${test_target} REUSE_FROM qv_test_pch)
  target_include_directories(${test_target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  target_link_libraries(${test_target} PRIVATE ${target} ${ARG_DEPS} qv_warnings GTest::gmock
                                               GTest::gtest_main Threads::Threads)
  qv_discover_test_suites(${test_target} TIMEOUT ${ARG_TIMEOUT} SHARDS ${ARG_SHARDS}
    ENVIRONMENT "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "QV_BINARY_DIR=${CMAKE_BINARY_DIR}"
                ${QV_TEST_SANITIZER_ENVIRONMENT})
endfunction()

# Each test program's suites become CTest tests, one process per suite
# (scripts/discover-test-suites.py says why); each suite writes its cases'
# results into QV_TEST_RESULTS_DIR, which scripts/test-summary.py reads.
set(QV_TEST_RESULTS_DIR "${CMAKE_BINARY_DIR}/test-cases")
set(QV_DISCOVER_TEST_SUITES "${CMAKE_CURRENT_LIST_DIR}/../scripts/discover-test-suites.py")

# qv_discover_test_suites(<test target> TIMEOUT <seconds per case> ENVIRONMENT <NAME=VALUE>...
#                         [SHARDS <Suite>=<N>...])
# Lists the program's cases when CTest starts, after each build of it, as
# gtest_discover_tests(... DISCOVERY_MODE PRE_TEST) does. Listing is the
# program's first start after a build, which on a busy machine can take long:
# it gets a case's whole time limit.
function(qv_discover_test_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT;SHARDS" ${ARGN})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(manifest "${QV_TEST_RESULTS_DIR}/${target}.json")
  set(listing_arguments "")
  foreach(setting IN LISTS ARG_ENVIRONMENT)
    string(APPEND listing_arguments " [==[--environment=${setting}]==]")
  endforeach()
  foreach(setting IN LISTS ARG_SHARDS)
    string(APPEND listing_arguments " [==[--shards=${setting}]==]")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake" CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
set(ctest_file [==[${ctest_file}]==])
if(NOT EXISTS \"\${program}\")
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
  return()
endif()
if(NOT EXISTS \"\${ctest_file}\" OR NOT \"\${ctest_file}\" IS_NEWER_THAN \"\${program}\"
   OR NOT \"\${ctest_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\"
   OR NOT EXISTS [==[${manifest}]==])
  execute_process(
    COMMAND python3 [==[${QV_DISCOVER_TEST_SUITES}]==]
            --executable \"\${program}\" [==[--working-directory=${CMAKE_CURRENT_BINARY_DIR}]==]
            --timeout ${ARG_TIMEOUT} [==[--results-dir=${QV_TEST_RESULTS_DIR}]==]
            \"--ctest-file=\${ctest_file}\" [==[--manifest=${manifest}]==]${listing_arguments}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR \"listing the cases of \${program} failed\")
  endif()
endif()
include(\"\${ctest_file}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
endfunction()

# qv_benchmark(<name> SOURCES <files>... DEPS <deps>...)
function(qv_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qv_warnings benchmark::benchmark_main)
endfunction()

# qv_fuzzer(<name> SOURCES <files>... DEPS <deps>...)
function(qv_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/common)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qv_warnings)
endfunction()
