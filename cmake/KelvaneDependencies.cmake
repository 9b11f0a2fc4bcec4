# Third-party libraries, all from the distribution's packages (scripts/setup).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

if(WIN32)
  # Windows uses Boost (Asio, Date_Time, shared_mutex) and WebSocket++ as headers only;
  # threads are std::thread (base/thread.h), so no compiled Boost library is linked.
  if(CMAKE_CROSSCOMPILING)
    # Debian ships these headers for Linux only; they serve mingw unchanged. Only the two
    # folders are exposed: the rest of the host's include tree would shadow the sysroot's.
    set(KELVANE_HOST_INCLUDE_DIR /usr/include CACHE PATH "Folder holding the host's boost/ and websocketpp/ headers")
    set(kelvane_header_dir ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${kelvane_header_dir})
    foreach(lib boost websocketpp)
      if(NOT EXISTS ${KELVANE_HOST_INCLUDE_DIR}/${lib})
        message(FATAL_ERROR "${KELVANE_HOST_INCLUDE_DIR}/${lib} is missing: run scripts/setup")
      endif()
      if(NOT EXISTS ${kelvane_header_dir}/${lib})
        file(CREATE_LINK ${KELVANE_HOST_INCLUDE_DIR}/${lib} ${kelvane_header_dir}/${lib} SYMBOLIC)
      endif()
    endforeach()
    set(kelvane_boost_include_dir ${kelvane_header_dir})
    set(WEBSOCKETPP_INCLUDE_DIR ${kelvane_header_dir} CACHE PATH "" FORCE)
  else()
    find_package(Boost 1.74 REQUIRED)
    set(kelvane_boost_include_dir ${Boost_INCLUDE_DIRS})
  endif()
  add_library(kelvane_boost INTERFACE)
  target_include_directories(kelvane_boost SYSTEM INTERFACE ${kelvane_boost_include_dir})
  # Windows 7 and later. windows.h without its old winsock.h, which would clash with the
  # winsock2.h that Asio includes.
  target_compile_definitions(kelvane_boost INTERFACE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN)
  target_link_libraries(kelvane_boost INTERFACE ws2_32 mswsock Threads::Threads)
else()
  find_package(Boost 1.74 REQUIRED COMPONENTS thread chrono date_time system)
  add_library(kelvane_boost INTERFACE)
  target_link_libraries(kelvane_boost INTERFACE Boost::thread Boost::chrono Boost::date_time Boost::system Threads::Threads)
endif()

find_path(WEBSOCKETPP_INCLUDE_DIR websocketpp/server.hpp REQUIRED)
add_library(kelvane_websocketpp INTERFACE)
target_include_directories(kelvane_websocketpp SYSTEM INTERFACE ${WEBSOCKETPP_INCLUDE_DIR})
target_link_libraries(kelvane_websocketpp INTERFACE kelvane_boost)

# KELVANE_JSONCPP_SOURCE_DIR: JsonCpp's own sources, compiled into this build. The mingw build
# needs it (Debian has no mingw JsonCpp): `make windows` unpacks Debian's source package there.
set(KELVANE_JSONCPP_SOURCE_DIR "" CACHE PATH "JsonCpp source tree to build instead of an installed JsonCpp")
if(NOT KELVANE_JSONCPP_SOURCE_DIR AND CMAKE_CROSSCOMPILING AND WIN32)
  message(FATAL_ERROR "The mingw build needs KELVANE_JSONCPP_SOURCE_DIR (make windows sets it)")
endif()
if(KELVANE_JSONCPP_SOURCE_DIR)
  add_library(kelvane_jsoncpp STATIC
    ${KELVANE_JSONCPP_SOURCE_DIR}/src/lib_json/json_reader.cpp
    ${KELVANE_JSONCPP_SOURCE_DIR}/src/lib_json/json_value.cpp
    ${KELVANE_JSONCPP_SOURCE_DIR}/src/lib_json/json_writer.cpp)
  target_include_directories(kelvane_jsoncpp SYSTEM PUBLIC ${KELVANE_JSONCPP_SOURCE_DIR}/include)
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(kelvane_jsoncpp PRIVATE -w)
else()
  find_package(jsoncpp CONFIG QUIET)
endif()
if(TARGET kelvane_jsoncpp)
elseif(TARGET JsonCpp::JsonCpp)
  add_library(kelvane_jsoncpp ALIAS JsonCpp::JsonCpp)
elseif(TARGET jsoncpp_lib)
  add_library(kelvane_jsoncpp ALIAS jsoncpp_lib)
else()
  find_path(JSONCPP_INCLUDE_DIR json/json.h PATH_SUFFIXES jsoncpp REQUIRED)
  find_library(JSONCPP_LIBRARY jsoncpp REQUIRED)
  add_library(kelvane_jsoncpp INTERFACE)
  target_include_directories(kelvane_jsoncpp SYSTEM INTERFACE ${JSONCPP_INCLUDE_DIR})
  target_link_libraries(kelvane_jsoncpp INTERFACE ${JSONCPP_LIBRARY})
endif()
