# Tests of modem-sim's SMS service, included from this folder's CMakeLists.txt.
dv_add_test(modem_sim_sms_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sms_charset_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sms_scenario_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sms_service_test.cpp
  LIBS modem_sim_sms)
