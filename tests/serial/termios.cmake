# The termios backend against socat's pseudo-terminals, with pySerial as a second peer.
dv_add_test(serial_termios_device_test
  SOURCES termios_device_test.cpp ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS dv_serial)
