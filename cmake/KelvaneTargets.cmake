# Helpers that keep each folder's CMakeLists.txt to a few lines.

# kelvane_header_view(NAME dirs...): a folder in the build tree that holds, at their paths from
# the project root, links to the headers of dirs alone (not of their sub-folders). A layer's
# target takes its own view as its include path and its dependencies' views through them, so
# an include of a layer above it, or of a folder beside it, is not found and does not compile.
function(kelvane_header_view name)
  set(view ${PROJECT_BINARY_DIR}/header-views/${name})
  file(REMOVE_RECURSE ${view})
  foreach(d ${ARGN})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${d})
    file(MAKE_DIRECTORY ${view}/${folder})
    file(GLOB headers CONFIGURE_DEPENDS ${d}/*.h)
    foreach(header ${headers})
      get_filename_component(file_name ${header} NAME)
      file(CREATE_LINK ${header} ${view}/${folder}/${file_name} SYMBOLIC)
    endforeach()
  endforeach()
  set(KELVANE_HEADER_VIEW ${view} PARENT_SCOPE)
endfunction()

# kelvane_library(NAME DIR dir [EXTRA_DIRS dirs...] DEPS ...):
# one library target from every *.cpp in DIR and EXTRA_DIRS (a platform folder, a
# sub-folder of the same layer), leaving out tests and main.cpp. A folder without sources
# yields an interface target. Its include path is the view of its own folders' headers and,
# through DEPS, the views of the layers below (kelvane_header_view).
function(kelvane_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;EXTRA_DIRS" ${ARGN})
  set(dirs ${ARG_DIR} ${ARG_EXTRA_DIRS})
  set(sources)
  foreach(d ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "(_test|_bench|/main)\\.cpp$")
  kelvane_header_view(${name} ${dirs})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${KELVANE_HEADER_VIEW})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${KELVANE_HEADER_VIEW})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kelvane_reaches_asio(FILE var): var is TRUE when FILE includes WebSocket++ or Boost.Asio,
# itself or through the project's headers it includes (quoted, from the project root). Each
# header is read once per configure run. What it finds only chooses a precompiled header
# (kelvane_use_test_pch): a stale answer makes a compile slower, never wrong.
function(kelvane_reaches_asio file var)
  get_property(known GLOBAL PROPERTY "kelvane_reaches_asio:${file}" SET)
  if(known)
    get_property(found GLOBAL PROPERTY "kelvane_reaches_asio:${file}")
    set(${var} ${found} PARENT_SCOPE)
    return()
  endif()
  # FALSE until known, so that headers including each other end the walk.
  set_property(GLOBAL PROPERTY "kelvane_reaches_asio:${file}" FALSE)
  set(found FALSE)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(line MATCHES "<(websocketpp|boost/asio)[/.]")
      set(found TRUE)
      break()
    elseif(line MATCHES "\"([^\"]+)\"")
      # A generated header (kelvane_version.h) is not in the source tree.
      set(header ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
      if(EXISTS ${header})
        kelvane_reaches_asio(${header} inner)
        if(inner)
          set(found TRUE)
          break()
        endif()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "kelvane_reaches_asio:${file}" ${found})
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# kelvane_use_test_pch(TARGET SOURCE): TARGET (a test or benchmark of SOURCE) compiles with the
# tests' precompiled header that fits SOURCE (tests/CMakeLists.txt): the one with WebSocket++
# when SOURCE reaches it, the light one otherwise, whose load costs far less.
function(kelvane_use_test_pch target src)
  if(NOT TARGET kelvane_test_support OR NOT TARGET kelvane_test_pch_light)
    return()
  endif()
  kelvane_reaches_asio(${src} heavy)
  if(heavy)
    target_precompile_headers(${target} REUSE_FROM kelvane_test_support)
  else()
    target_precompile_headers(${target} REUSE_FROM kelvane_test_pch_light)
  endif()
endfunction()

# kelvane_tests(DIR dir LIBS ...): each *_test.cpp under DIR becomes one GoogleTest
# executable, registered with ctest under its file name, compiled with the tests'
# precompiled header that fits it.
function(kelvane_tests)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(test_name ${src} NAME_WE)
    add_executable(${test_name} ${src})
    kelvane_use_test_pch(${test_name} ${src})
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

# kelvane_benchmarks(DIR dir LIBS ...): each *_bench.cpp becomes a Google Benchmark program,
# compiled with the tests' precompiled header that fits it.
function(kelvane_benchmarks)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${ARG_DIR}/*_bench.cpp)
  foreach(src ${benches})
    get_filename_component(bench_name ${src} NAME_WE)
    add_executable(${bench_name} ${src})
    kelvane_use_test_pch(${bench_name} ${src})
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
