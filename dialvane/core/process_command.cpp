#include "dialvane/core/process_command.h"

#include <new>
#include <string>
#include <utility>

#include "common/fatal.h"
#include "dialvane/serial/job_stop.h"

namespace dialvane {
CommandProcessor::CommandProcessor(CommandJobs jobs, JobServices services)
    : jobs_(std::move(jobs)), services_(std::move(services)) {}

uint16_t CommandProcessor::ProcessCommand(const char* text, uint32_t request, uint8_t source,
                                          uint16_t /*tag*/) {
  Recognition recognition;
  try {
    recognition =
        RecogniseCommand(text == nullptr ? std::string_view() : std::string_view(text),
                         source == 0 ? CommandSource::kMonitor : CommandSource::kOperator);
  } catch (const std::bad_alloc&) {
    common::Fatal("Buffer allocating failure");
  }
  if (!recognition.recognised()) return 0;
  JobContext context(services_, request);
  bool ran = false;
  try {
    ran = Run(recognition.job, context);
  } catch (const JobStopped&) {
    // Cut short: the monitor is not told 1 for a job whose reports will not all come.
    if (services_.port != nullptr) services_.port->EndStoppedJob();
    context.Log(kJobStoppedText);
  }
  context.Log(kNewRecord);
  return ran ? 1 : 0;
}

bool CommandProcessor::Run(const CommandJob& job, JobContext& context) {
  // A job whose module is not part of this build says so in the job log, and its
  // command is answered as not taken: a monitor told 1 would wait for reports (a
  // history's end code, an SMS's result) that never come.
  const auto missing = [&context](const char* name) {
    context.Log(std::string("< ") + name + " is not available in this build >");
    return false;
  };
  const auto run = [&context](const auto& job_function, const auto&... argument) {
    job_function(context, argument...);
    return true;
  };
  if (const auto* j = std::get_if<GetHistoryJob>(&job))
    return jobs_.get_history ? run(jobs_.get_history, *j) : missing("GetHistory");
  if (const auto* j = std::get_if<LoadToJob>(&job))
    return jobs_.load_to ? run(jobs_.load_to, *j) : missing("LoadTo");
  if (const auto* j = std::get_if<SendToJob>(&job))
    return jobs_.send_to ? run(jobs_.send_to, *j) : missing("SendTo");
  if (const auto* j = std::get_if<CallToJob>(&job))
    return jobs_.call_to ? run(jobs_.call_to, *j) : missing("CallTo");
  if (std::holds_alternative<GetMessagesJob>(job))
    return jobs_.get_messages ? run(jobs_.get_messages) : missing("GetMessages");
  if (std::holds_alternative<InitModemJob>(job))
    return jobs_.init_modem ? run(jobs_.init_modem) : missing("InitModem");
  if (const auto* j = std::get_if<SelectPortJob>(&job))
    return jobs_.select_port ? run(jobs_.select_port, *j) : missing("SelectPort");
  return false;
}

}  // namespace dialvane
