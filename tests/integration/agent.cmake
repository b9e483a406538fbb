# The agent's program under monitor-sim, relaying to opc-sim, with its embedded
# database. Included from this folder's CMakeLists.txt.

# The real agent relaying to opc-sim over HTTP and HTTPS.
add_library(tarnwick_uplink_fixture STATIC
  ${CMAKE_CURRENT_LIST_DIR}/uplink_fixture.cpp)
target_include_directories(tarnwick_uplink_fixture PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tarnwick_uplink_fixture PUBLIC dv_support GTest::gtest nlohmann_json::nlohmann_json)
target_compile_definitions(tarnwick_uplink_fixture PRIVATE DV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")

dv_add_test(tarnwick_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_test.cpp
  LIBS dv_support tarnwick_password dv_monitorlink dv_common nlohmann_json::nlohmann_json)
add_dependencies(tarnwick_agent_test tarnwick monitor-sim)

dv_add_test(tarnwick_store_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_agent_test.cpp
  LIBS dv_support tarnwick_queue_rows dv_common)
add_dependencies(tarnwick_store_agent_test tarnwick monitor-sim)

# The queue database's creation, killed at every moment of it.
dv_add_test(tarnwick_database_creation_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_creation_agent_test.cpp
  LIBS tarnwick_queue_rows dv_common)
add_dependencies(tarnwick_database_creation_agent_test tarnwick)

dv_add_test(tarnwick_uplink_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uplink_agent_test.cpp
  LIBS tarnwick_uplink_fixture tarnwick_queue_rows dv_common dv_monitorlink nlohmann_json::nlohmann_json)
add_dependencies(tarnwick_uplink_agent_test tarnwick monitor-sim opc-sim)

# Stop signals, a monitor that goes away, errors inside the agent's handlers.
dv_add_test(tarnwick_agent_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_process_test.cpp
  LIBS tarnwick_uplink_fixture tarnwick_firebird_server tarnwick_store tarnwick_password
    tarnwick_settings dv_monitorlink dv_common nlohmann_json::nlohmann_json)
add_dependencies(tarnwick_agent_process_test tarnwick monitor-sim opc-sim)

# The settings dialog of a running agent, in this process with a simulated monitor,
# relaying to opc-sim.
dv_add_test(tarnwick_settings_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_agent_test.cpp
  LIBS tarnwick_controller tarnwick_uplink_fixture tarnwick_queue_rows monitor_sim_core
    dv_common nlohmann_json::nlohmann_json
  ENVIRONMENT QT_QPA_PLATFORM=offscreen DIALVANE_TIME_SCALE=0.05)
add_dependencies(tarnwick_settings_agent_test opc-sim)

# A server's requests on their way to the monitor, and the map's markers for a server.
dv_add_test(tarnwick_server_requests_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_requests_agent_test.cpp
  LIBS tarnwick_uplink_fixture tarnwick_codec dv_common nlohmann_json::nlohmann_json)
add_dependencies(tarnwick_server_requests_agent_test tarnwick monitor-sim opc-sim)
# The GRP daily history: files in the agent's GRPHistory folder, GRPHIST, kind 52.
dv_add_test(tarnwick_history_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_agent_test.cpp
  LIBS tarnwick_uplink_fixture tarnwick_history_fixtures tarnwick_queue_rows tarnwick_records
    tarnwick_codec dv_common nlohmann_json::nlohmann_json)
add_dependencies(tarnwick_history_agent_test tarnwick monitor-sim opc-sim)

# The agent's status file and `tarnwick --status`, with a server down.
dv_add_test(tarnwick_status_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_agent_test.cpp
  LIBS tarnwick_uplink_fixture dv_common nlohmann_json::nlohmann_json)
add_dependencies(tarnwick_status_agent_test tarnwick monitor-sim opc-sim)

# The agent when its queue database cannot take a report: settings it cannot store, a
# database file removed, one that cannot be made again or written, a full disk (as root:
# an immutable flag, a tmpfs in a mount namespace of the test's own; skipped otherwise).
dv_add_test(tarnwick_store_faults_agent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_faults_agent_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_faults.cpp
  LIBS tarnwick_uplink_fixture tarnwick_queue_rows dv_common nlohmann_json::nlohmann_json)
add_dependencies(tarnwick_store_faults_agent_test tarnwick monitor-sim opc-sim)
