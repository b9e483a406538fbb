#include "dialvane/core/process_command.h"

#include <atomic>
#include <new>
#include <string>
#include <utility>

#include "common/fatal.h"

namespace dialvane {
namespace {

std::atomic<uint32_t> current_request_number{0};

}  // namespace

uint32_t CurrentRequestNumber() {
  return current_request_number.load(std::memory_order_relaxed);
}

CommandProcessor::CommandProcessor(CommandJobs jobs, JobLogWriter write_log)
    : jobs_(std::move(jobs)), write_log_(std::move(write_log)) {}

uint16_t CommandProcessor::ProcessCommand(const char* text, uint32_t request, uint8_t source,
                                          uint16_t /*tag*/) {
  current_request_number.store(request, std::memory_order_relaxed);
  Recognition recognition;
  try {
    recognition =
        RecogniseCommand(text == nullptr ? std::string_view() : std::string_view(text),
                         source == 0 ? CommandSource::kMonitor : CommandSource::kOperator);
  } catch (const std::bad_alloc&) {
    common::Fatal("Buffer allocating failure");
  }
  if (!recognition.recognised()) return 0;
  Run(recognition.job);
  if (write_log_) write_log_(kNewRecord);
  return 1;
}

void CommandProcessor::Run(const CommandJob& job) {
  // A job whose module is not part of this build says so in the job log rather than
  // pretending to have run.
  const auto missing = [this](const char* name) {
    if (write_log_) write_log_(std::string("< ") + name + " is not available in this build >");
  };
  if (const auto* j = std::get_if<GetHistoryJob>(&job)) {
    jobs_.get_history ? jobs_.get_history(*j) : missing("GetHistory");
  } else if (const auto* j = std::get_if<LoadToJob>(&job)) {
    jobs_.load_to ? jobs_.load_to(*j) : missing("LoadTo");
  } else if (const auto* j = std::get_if<SendToJob>(&job)) {
    jobs_.send_to ? jobs_.send_to(*j) : missing("SendTo");
  } else if (const auto* j = std::get_if<CallToJob>(&job)) {
    jobs_.call_to ? jobs_.call_to(*j) : missing("CallTo");
  } else if (std::holds_alternative<GetMessagesJob>(job)) {
    jobs_.get_messages ? jobs_.get_messages() : missing("GetMessages");
  } else if (std::holds_alternative<InitModemJob>(job)) {
    jobs_.init_modem ? jobs_.init_modem() : missing("InitModem");
  } else if (const auto* j = std::get_if<SelectPortJob>(&job)) {
    jobs_.select_port ? jobs_.select_port(*j) : missing("SelectPort");
  }
}

}  // namespace dialvane
