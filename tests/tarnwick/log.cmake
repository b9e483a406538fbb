# Tests of the agent's hexadecimal tokens, database password cipher and logs, included
# from this folder's CMakeLists.txt.
dv_add_test(tarnwick_hex_byte_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hex_byte_test.cpp
  LIBS tarnwick_hex)
dv_add_test(tarnwick_database_password_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/database_password_test.cpp
  LIBS tarnwick_password)
dv_add_test(tarnwick_agent_log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/agent_log_test.cpp
  LIBS tarnwick_log)
