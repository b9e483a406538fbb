# The command mailbox and queues, the port configuration file, the headless screen and
# the traffic trace.
target_sources(dv_serial PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/memory_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/port_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/post_like_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send_like_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/traffic_trace.cpp
)
