# The port driver, the port primitives, the port thread and the low-level processor.
target_sources(dv_serial PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/low_level_processor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/new_character.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp
)
