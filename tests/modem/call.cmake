# The data call against modem-sim over RFC 2217, at a twentieth of the time: the
# 60-second wait for a dial result lasts 3 s, the 5000 ms hang-up wait 250 ms.
find_package(nlohmann_json 3 REQUIRED)
dv_add_test(modem_call_test
  SOURCES call_test.cpp ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS dv_modem nlohmann_json::nlohmann_json
  ENVIRONMENT DIALVANE_TIME_SCALE=0.05)
add_dependencies(modem_call_test modem-sim)
