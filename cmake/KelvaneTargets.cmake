# Helpers that keep each folder's CMakeLists.txt to a few lines.

# kelvane_library(NAME DIR dir [PLATFORM_DIR subdir] DEPS ...):
# one library target from every *.cpp in DIR (and in DIR/<platform>/ when given),
# leaving out tests and main.cpp. A folder without sources yields an interface target.
function(kelvane_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;EXTRA_DIRS" ${ARGN})
  set(dirs ${ARG_DIR} ${ARG_EXTRA_DIRS})
  set(sources)
  foreach(d ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "(_test|_bench|/main)\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kelvane_tests(DIR dir LIBS ...): each *_test.cpp under DIR becomes one GoogleTest
# executable, registered with ctest under its file name.
function(kelvane_tests)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(test_name ${src} NAME_WE)
    add_executable(${test_name} ${src})
    target_link_libraries(${test_name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${test_name}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      # One value per property: the discovered tests' properties cannot carry a list, so a
      # second variable in ENVIRONMENT would be read as a property's name and lost.
      PROPERTIES ENVIRONMENT "KELVANE_BINARY_DIR=${PROJECT_BINARY_DIR}"
                 ENVIRONMENT_MODIFICATION "KELVANE_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# kelvane_benchmarks(DIR dir LIBS ...): each *_bench.cpp becomes a Google Benchmark program.
function(kelvane_benchmarks)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${ARG_DIR}/*_bench.cpp)
  foreach(src ${benches})
    get_filename_component(bench_name ${src} NAME_WE)
    add_executable(${bench_name} ${src})
    target_link_libraries(${bench_name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  endforeach()
endfunction()

# kelvane_fuzzers(DIR dir LIBS ...): each *_fuzz.cpp becomes a libFuzzer program (KELVANE_FUZZ).
function(kelvane_fuzzers)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${ARG_DIR}/*_fuzz.cpp)
  foreach(src ${fuzzers})
    get_filename_component(fuzz_name ${src} NAME_WE)
    add_executable(${fuzz_name} ${src})
    target_link_libraries(${fuzz_name} PRIVATE ${ARG_LIBS})
    target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endfunction()
