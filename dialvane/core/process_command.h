#pragma once
// ProcessCommand: recognise one command line and run its job to the end on the
// calling thread (the port thread). The jobs are reached through a table that the
// job modules fill in, and each gets the context of its command (job_context.h).

#include <cstdint>
#include <functional>
#include <string_view>

#include "dialvane/core/command_language.h"
#include "dialvane/core/job_context.h"

namespace dialvane {

struct CommandJobs {
  std::function<void(JobContext&, const GetHistoryJob&)> get_history;
  std::function<void(JobContext&, const LoadToJob&)> load_to;
  std::function<void(JobContext&, const SendToJob&)> send_to;
  std::function<void(JobContext&, const CallToJob&)> call_to;
  std::function<void(JobContext&)> get_messages;
  std::function<void(JobContext&)> init_modem;
  std::function<void(JobContext&, const SelectPortJob&)> select_port;
};

class CommandProcessor {
 public:
  // `services` (the port, the job log, the reports) go into the context of every job.
  CommandProcessor(CommandJobs jobs, JobServices services);

  // Recognises `text` (source 0 is the monitor, anything else the operator) and runs
  // the job with `request` in its context. Returns 1 when the
  // command was recognised and its job ran, whatever the job's outcome, and then
  // writes kNewRecord to the job log; returns 0 when the command was rejected, with
  // nothing run and nothing logged. A recognised command whose job is not part of the
  // build is answered 0 too, after a note and kNewRecord in the job log. So is a job
  // that a stop request ended (serial/job_stop.h): the port's requests are ended, and
  // the job log gets kJobStoppedText and kNewRecord. `tag` is not used by the command
  // language.
  uint16_t ProcessCommand(const char* text, uint32_t request, uint8_t source, uint16_t tag);

 private:
  // False when the job is not part of the build.
  bool Run(const CommandJob& job, JobContext& context);

  CommandJobs jobs_;
  JobServices services_;
};

}  // namespace dialvane
