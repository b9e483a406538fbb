# The queue database against Firebird itself: through a Firebird server of the test's
# own (Debian's firebird3.0-server, started as a child process on loopback), and read
# back with Firebird's own isql-fb. Included from this folder's CMakeLists.txt.
set(DV_FIREBIRD_SERVER /usr/sbin/firebird CACHE FILEPATH
  "The Firebird server program the server tests start (skipped when it is missing)")
set(DV_FIREBIRD_ROOT /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/firebird/3.0 CACHE PATH
  "Where the installed Firebird keeps firebird.msg and intl/")
find_program(DV_ISQL_FB isql-fb)
if(NOT DV_ISQL_FB)
  set(DV_ISQL_FB /usr/bin/isql-fb)  # reported when a test runs it
endif()

add_library(tarnwick_firebird_server STATIC ${CMAKE_CURRENT_LIST_DIR}/firebird_server.cpp)
target_link_libraries(tarnwick_firebird_server PUBLIC GTest::gtest)
target_include_directories(tarnwick_firebird_server PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(tarnwick_firebird_server PRIVATE
  DV_FIREBIRD_SERVER="${DV_FIREBIRD_SERVER}"
  DV_FIREBIRD_ROOT="${DV_FIREBIRD_ROOT}"
  DV_ISQL_FB="${DV_ISQL_FB}")

dv_add_test(tarnwick_store_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_server_test.cpp
  LIBS tarnwick_device_fixtures tarnwick_firebird_server tarnwick_queue_rows tarnwick_relay
    tarnwick_store tarnwick_records tarnwick_log)
dv_add_test(tarnwick_store_isql_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_isql_test.cpp
  LIBS tarnwick_device_fixtures tarnwick_firebird_server tarnwick_store tarnwick_records tarnwick_log)
