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
