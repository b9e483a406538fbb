# The real agent relaying to opc-sim over HTTP and HTTPS, with its embedded database.
# Included from this folder's CMakeLists.txt.
add_library(tarnwick_uplink_fixture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/uplink_fixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp)
target_include_directories(tarnwick_uplink_fixture PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tarnwick_uplink_fixture PUBLIC GTest::gtest nlohmann_json::nlohmann_json)
target_compile_definitions(tarnwick_uplink_fixture PRIVATE DV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")

dv_add_test(tarnwick_uplink_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uplink_agent_test.cpp
  LIBS tarnwick_uplink_fixture tarnwick_queue_rows dv_common nlohmann_json::nlohmann_json)
add_dependencies(tarnwick_uplink_agent_test tarnwick monitor-sim opc-sim)
