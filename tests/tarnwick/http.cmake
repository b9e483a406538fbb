# Tests of the agent's HTTP(S) exchange, included from this folder's CMakeLists.txt. They
# run the real opc-sim, raw sockets of their own and certificates made by openssl.
find_package(OpenSSL REQUIRED)
dv_add_test(tarnwick_http_exchange_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_exchange_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/integration/child_process.cpp
  LIBS tarnwick_http tarnwick_codec dv_common nlohmann_json::nlohmann_json OpenSSL::Crypto)
target_include_directories(tarnwick_http_exchange_test PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/integration)
add_dependencies(tarnwick_http_exchange_test opc-sim)
