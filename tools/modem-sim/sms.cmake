# The SMS service of modem-sim, included from this folder's CMakeLists.txt.
find_package(nlohmann_json 3 REQUIRED)

add_library(modem_sim_sms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sms_charset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_parameters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_scenario.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_service.cpp
)
target_link_libraries(modem_sim_sms PUBLIC dv_common nlohmann_json::nlohmann_json)
