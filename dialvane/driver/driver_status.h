#pragma once
// What the driver's status file tells: the port, the modem as the driver knows it, the
// job in hand and how the last jobs ended. The port thread changes it; the status
// board writes it out (status_board.h).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dialvane/driver/job_summary.h"

namespace dialvane {

enum class ModemCondition {
  kNotOpen,       // no port open: none selected yet, or the selected one did not open
  kInitialising,  // the port is being opened and the modem initialised on it
  kReady,         // initialised; the jobs may use it
  kFailed,        // the last initialisation failed: every job refuses until one succeeds
  kInCall,        // connected to a station
};

// "not open", "initialising", "ready", "failed", "in a call".
const char* ModemConditionText(ModemCondition condition);

struct FinishedJob {
  JobSummary job;
  std::string result;  // the last result token the job wrote; empty when none
  std::chrono::system_clock::time_point ended;
};

struct DriverStatus {
  unsigned port_number = 0;  // the COM number selected last; at the start the configured one
  ModemCondition modem = ModemCondition::kNotOpen;
  std::string modem_error;  // with kFailed: the initialisation's failure text
  std::optional<JobSummary> job;
  std::chrono::system_clock::time_point job_started;
  // The last job of each kind that ran, the latest first.
  std::vector<FinishedJob> finished;
};

// Puts `job` first among the finished ones, in place of the last one of its kind.
void RecordFinishedJob(DriverStatus& status, FinishedJob job);

// The facts of the status file, in their order; `address` is where the port's number
// leads (empty: nowhere). The texts of the jobs are Windows-1251 and become UTF-8 here.
//
//   "port": {"number": 3, "name": "COM3", "address": "/dev/ttyUSB0"},
//   "modem": "failed", "modem_error": "< modem error #11 >",
//   "job": {"kind": "Call to", "number": "+79990000001", "station": "Pump 3",
//           "started": "2026-05-01T12:03:01+03:00"},
//   "last_job": {"kind": ..., "result": "< connected >      ", "ended": ...},
//   "earlier_jobs": [the last job of each other kind, the latest first]
//
// "modem_error" only with "failed"; "job" and "last_job" are null when there is none;
// "number", "station" and "port" only where the job has them.
nlohmann::ordered_json DriverStatusFacts(const DriverStatus& status, std::string_view address);

}  // namespace dialvane
