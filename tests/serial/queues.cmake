dv_add_test(serial_command_queues_test
  SOURCES send_like_command_test.cpp post_like_command_test.cpp
  LIBS dv_serial)

dv_add_test(serial_port_config_test
  SOURCES port_config_test.cpp
  LIBS dv_serial)

dv_add_test(serial_memory_screen_test
  SOURCES memory_screen_test.cpp traffic_trace_test.cpp
  LIBS dv_serial)
