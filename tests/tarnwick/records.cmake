# Tests of the device records and their processing, included from this folder's
# CMakeLists.txt.
dv_add_test(tarnwick_device_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_records_test.cpp
  LIBS tarnwick_records)
dv_add_test(tarnwick_report_processor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_processor_test.cpp
  LIBS tarnwick_records)
