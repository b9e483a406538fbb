# The job log's road: the transit pipe, the history writer and the file manager
# thread, on real files in a private temporary folder.
dv_add_test(history_test
  SOURCES
    file_manager_test.cpp
    history_dates_test.cpp
    history_writer_test.cpp
    transit_pipe_test.cpp
  LIBS dv_core)
