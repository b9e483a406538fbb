dv_add_test(serial_port_driver_test
  SOURCES serial_port_test.cpp
  LIBS dv_serial)

# modem-sim over RFC 2217, at a twentieth of the time: the 5000 ms hang-up wait lasts
# 250 ms, the 3000 ms low-level write limit 150 ms.
find_package(nlohmann_json 3 REQUIRED)
dv_add_test(serial_port_io_test
  SOURCES port_io_test.cpp ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS dv_serial nlohmann_json::nlohmann_json
  ENVIRONMENT DIALVANE_TIME_SCALE=0.05)
add_dependencies(serial_port_io_test modem-sim)

dv_add_test(serial_port_manager_test
  SOURCES port_manager_test.cpp ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS dv_serial nlohmann_json::nlohmann_json
  ENVIRONMENT DIALVANE_TIME_SCALE=0.05)
add_dependencies(serial_port_manager_test modem-sim)
