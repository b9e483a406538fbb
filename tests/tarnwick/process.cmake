# The real agent as a process under monitor-sim: stop signals, a monitor that goes away,
# errors inside its handlers. Included from this folder's CMakeLists.txt.
dv_add_test(tarnwick_agent_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_process_test.cpp
  LIBS tarnwick_uplink_fixture tarnwick_firebird_server tarnwick_store tarnwick_password tarnwick_settings
    dv_monitorlink dv_common nlohmann_json::nlohmann_json)
add_dependencies(tarnwick_agent_process_test tarnwick monitor-sim opc-sim)
