# Tests of the agent's sender: its queues and their purges, what it makes of the
# servers' answers, the thread itself (with a scripted exchange, and against two real
# opc-sims), and the full resend. Included from this folder's CMakeLists.txt.
dv_add_test(tarnwick_send_queue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_queue_test.cpp
  LIBS tarnwick_sender)
dv_add_test(tarnwick_answer_processing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/answer_processing_test.cpp
  LIBS tarnwick_sender tarnwick_device_fixtures tarnwick_store tarnwick_uplink tarnwick_records)

# The thread runs its 100 ms pause before every send at a hundredth.
dv_add_test(tarnwick_message_sender_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_sender_thread_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS tarnwick_sender tarnwick_device_fixtures tarnwick_uplink tarnwick_records nlohmann_json::nlohmann_json
  ENVIRONMENT DIALVANE_TIME_SCALE=0.01)
add_dependencies(tarnwick_message_sender_thread_test opc-sim)

dv_add_test(tarnwick_full_resend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/full_resend_test.cpp
  LIBS tarnwick_controller)
