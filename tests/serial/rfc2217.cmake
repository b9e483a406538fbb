# The network serial port backend. The pure parts first: the telnet layer, the
# addresses, the client session, and a capture of a real server's bytes.
dv_add_test(serial_rfc2217_codec_test
  SOURCES rfc2217_codec_test.cpp rfc2217_address_test.cpp
  LIBS dv_serial)

dv_add_test(serial_rfc2217_session_test
  SOURCES rfc2217_session_test.cpp rfc2217_capture_test.cpp
  LIBS dv_serial)
# A live ser2net session recorded on loopback, kept in the repository (see its README).
target_compile_definitions(serial_rfc2217_session_test PRIVATE
  DV_RFC2217_CAPTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data/live_capture_ser2net-4.3.11_pty")

# The device over sockets, against small servers inside the test. The busy check's
# 200 ms grace lasts 2 s here, so that a loaded machine cannot make a refusal look late.
dv_add_test(serial_rfc2217_device_test
  SOURCES rfc2217_device_test.cpp
  LIBS dv_serial
  ENVIRONMENT DIALVANE_TIME_SCALE=10)

# A server that never reports the modem lines: the device asks after 1 s, 50 ms here.
dv_add_test(serial_rfc2217_silent_server_test
  SOURCES rfc2217_silent_server_test.cpp
  LIBS dv_serial
  ENVIRONMENT DIALVANE_TIME_SCALE=0.05)

# The real servers: modem-sim, and Debian's ser2net on a socat pty pair.
find_package(nlohmann_json 3 REQUIRED)
dv_add_test(serial_rfc2217_modem_sim_test
  SOURCES rfc2217_modem_sim_test.cpp ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS dv_serial nlohmann_json::nlohmann_json
  ENVIRONMENT DIALVANE_TIME_SCALE=10)
add_dependencies(serial_rfc2217_modem_sim_test modem-sim)

dv_add_test(serial_rfc2217_ser2net_test
  SOURCES rfc2217_ser2net_test.cpp ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS dv_serial
  ENVIRONMENT DIALVANE_TIME_SCALE=10)
