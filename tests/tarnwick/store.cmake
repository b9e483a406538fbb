# Tests of the queue database, included from this folder's CMakeLists.txt. They run
# Firebird's embedded engine on databases in temporary folders.
add_library(tarnwick_queue_rows STATIC ${CMAKE_CURRENT_LIST_DIR}/queue_rows.cpp)
target_link_libraries(tarnwick_queue_rows PUBLIC tarnwick_store)

dv_add_test(tarnwick_queue_database_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/queue_database_test.cpp
  LIBS tarnwick_device_fixtures tarnwick_queue_rows tarnwick_relay tarnwick_store
    tarnwick_records tarnwick_sender tarnwick_log)
dv_add_test(tarnwick_queue_database_texts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/queue_database_texts_test.cpp
  LIBS tarnwick_store)

# The real agent under monitor-sim.
dv_add_test(tarnwick_store_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_agent_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS tarnwick_queue_rows dv_common)
add_dependencies(tarnwick_store_agent_test tarnwick monitor-sim)
