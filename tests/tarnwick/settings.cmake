# Tests of the agent's settings file, included from this folder's CMakeLists.txt.
dv_add_test(agent_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_settings_test.cpp
  LIBS tarnwick_settings)
