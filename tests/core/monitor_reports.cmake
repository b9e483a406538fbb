# The driver's records and reports to the monitor; monitor-sim's decoder reads the
# records back as the monitor would.
dv_add_test(monitor_reports_test
  SOURCES monitor_reports_test.cpp
  LIBS dv_core monitor_sim_core)
