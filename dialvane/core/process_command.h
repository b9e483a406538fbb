#pragma once
// ProcessCommand: recognise one command line and run its job to the end on the
// calling thread (the port thread). The jobs are reached through a table that the
// job modules fill in; the job log is reached through a writer, so that the command
// language needs neither the port nor the history files.

#include <cstdint>
#include <functional>
#include <string_view>

#include "dialvane/core/command_language.h"
#include "dialvane/serial/job_log.h"

namespace dialvane {

struct CommandJobs {
  std::function<void(const GetHistoryJob&)> get_history;
  std::function<void(const LoadToJob&)> load_to;
  std::function<void(const SendToJob&)> send_to;
  std::function<void(const CallToJob&)> call_to;
  std::function<void()> get_messages;
  std::function<void()> init_modem;
  std::function<void(const SelectPortJob&)> select_port;
};

class CommandProcessor {
 public:
  CommandProcessor(CommandJobs jobs, JobLogWriter write_log);

  // Stores `request` as the current request number, recognises `text` (source 0 is
  // the monitor, anything else the operator) and runs the job. Returns 1 when the
  // command was recognised and its job ran, whatever the job's outcome, and then
  // writes kNewRecord to the job log; returns 0 when the command was rejected, with
  // nothing run and nothing logged. A recognised command whose job is not part of the
  // build is answered 0 too, after a note and kNewRecord in the job log. `tag` is not
  // used by the command language.
  uint16_t ProcessCommand(const char* text, uint32_t request, uint8_t source, uint16_t tag);

 private:
  // False when the job is not part of the build.
  bool Run(const CommandJob& job);

  CommandJobs jobs_;
  JobLogWriter write_log_;
};

// The request number of the command being run (the monitor's wParam, or the reply
// window of an operator's command); it keeps its value until the next command.
uint32_t CurrentRequestNumber();

}  // namespace dialvane
