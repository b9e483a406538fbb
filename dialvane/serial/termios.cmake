# The termios backend: local serial devices and pseudo-terminals.
target_sources(dv_serial PRIVATE ${CMAKE_CURRENT_LIST_DIR}/termios_device.cpp)
