# The agent's main form, its two views, and the program.
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)

add_library(tarnwick_controller STATIC
  ${CMAKE_CURRENT_LIST_DIR}/address_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/address_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handler_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guarded_application.h
  ${CMAKE_CURRENT_LIST_DIR}/headless_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_form.h
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_dialog.cpp
)
if(UNIX)
  target_sources(tarnwick_controller PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/posix/password_input.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posix/stop_signals.cpp)
endif()
set_target_properties(tarnwick_controller PROPERTIES AUTOMOC ON)
target_link_libraries(tarnwick_controller PUBLIC
  tarnwick_monitor_hook tarnwick_settings tarnwick_password tarnwick_log tarnwick_status tarnwick_relay tarnwick_uplink tarnwick_codec
  tarnwick_records tarnwick_store dv_monitorlink dv_common
  Qt6::Core Qt6::Widgets)
