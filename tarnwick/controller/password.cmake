# The database password cipher and the agent's two logs, included from this folder's
# CMakeLists.txt.
add_library(tarnwick_password STATIC
  ${CMAKE_CURRENT_LIST_DIR}/database_password.cpp
)
target_link_libraries(tarnwick_password PUBLIC tarnwick_hex)

add_library(tarnwick_log STATIC
  ${CMAKE_CURRENT_LIST_DIR}/agent_log.cpp
)
if(UNIX)
  target_sources(tarnwick_log PRIVATE ${CMAKE_CURRENT_LIST_DIR}/posix/local_time.cpp)
endif()
target_link_libraries(tarnwick_log PUBLIC dv_common)
target_include_directories(tarnwick_log PUBLIC ${CMAKE_SOURCE_DIR})
