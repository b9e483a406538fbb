# The agent's status file: its facts, writing it from the main form, and reading it back
# for `tarnwick --status`; and the notes on what the settings keep the queue database
# from storing. Included from this folder's CMakeLists.txt.
add_library(tarnwick_status STATIC
  ${CMAKE_CURRENT_LIST_DIR}/agent_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_status_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/agent_status_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage_notes.cpp
)
target_link_libraries(tarnwick_status PUBLIC tarnwick_store tarnwick_uplink dv_common)
target_include_directories(tarnwick_status PUBLIC ${CMAKE_SOURCE_DIR})
