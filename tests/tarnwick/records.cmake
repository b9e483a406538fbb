# Tests of the device records and their processing, included from this folder's
# CMakeLists.txt.

# Device records and lists as the monitor sends them, and queued messages as their
# server reads them, for the tests of this folder.
add_library(tarnwick_device_fixtures STATIC ${CMAKE_CURRENT_LIST_DIR}/device_fixtures.cpp)
target_link_libraries(tarnwick_device_fixtures PUBLIC tarnwick_records tarnwick_uplink GTest::gtest)

dv_add_test(tarnwick_device_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_records_test.cpp
  LIBS tarnwick_records)
dv_add_test(tarnwick_report_processor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_processor_test.cpp
  LIBS tarnwick_device_fixtures tarnwick_relay tarnwick_log)
