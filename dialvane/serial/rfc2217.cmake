# The network serial port backend: the protocol as pure code, the socket in the device.
target_sources(dv_serial PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_session.cpp
)
