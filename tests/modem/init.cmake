# The modem initialisation against modem-sim over RFC 2217, at a tenth of the time:
# the 2000 ms port tuning lasts 200 ms, the restart wait 2 s, the baud-rate tuning
# about 11 s. modem-sim reads the same scale.
find_package(nlohmann_json 3 REQUIRED)
dv_add_test(modem_init_test
  SOURCES init_modem_test.cpp ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS dv_modem nlohmann_json::nlohmann_json
  ENVIRONMENT DIALVANE_TIME_SCALE=0.1)
add_dependencies(modem_init_test modem-sim)
