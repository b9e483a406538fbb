# ASan + UBSan for the whole tree; any failure ends the test at once.
if(DV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer, for the threads that hand work over through events, queues and the link.
if(DV_TSAN)
  if(DV_SANITIZE)
    message(FATAL_ERROR "DV_TSAN and DV_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

if(DV_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "DV_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

# The fuzzer is guided by the coverage of the code it feeds, and that code lives in the
# libraries, not in the small harness: every object of the tree gets the coverage
# instrumentation, and only the harnesses link libFuzzer itself (dv_add_fuzz). Other
# programs of the fuzz build run with the sanitizer runtime's quiet defaults for it.
if(DV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
