# Tests of the uplink message codec, included from this folder's CMakeLists.txt.
dv_add_test(tarnwick_message_codec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_codec_test.cpp
  LIBS tarnwick_codec)

# The codec for tests written in other languages.
add_executable(encode-probe ${CMAKE_CURRENT_LIST_DIR}/encode_probe.cpp)
target_link_libraries(encode-probe PRIVATE tarnwick_codec)
set_target_properties(encode-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${DV_TEST_OUTPUT_DIRECTORY})

# Python's zlib, which nobody here wrote, against the codec in both directions. Debian's
# own interpreter, whose zlib module is the release the system's zlib is.
add_test(NAME tarnwick_codec_python_zlib
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/codec_python_zlib_test.py
    --probe $<TARGET_FILE:encode-probe>)
set_tests_properties(tarnwick_codec_python_zlib PROPERTIES TIMEOUT 120)
