#include "dialvane/driver/start_port_manager.h"

#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/fatal.h"
#include "dialvane/core/process_command.h"
#include "dialvane/core/transit_pipe.h"
#include "dialvane/driver/port_manager.h"
#include "dialvane/loader/load_to.h"
#include "dialvane/loader/program_image.h"
#include "dialvane/modem/call_to.h"
#include "dialvane/modem/get_history.h"
#include "dialvane/modem/history_segments.h"
#include "dialvane/modem/init_modem.h"
#include "dialvane/modem/modem_state.h"
#include "dialvane/modem/port_jobs.h"
#include "dialvane/modem/sms_jobs.h"
#include "dialvane/modem/sms_listing.h"
#include "dialvane/serial/modem_port.h"

namespace dialvane {
namespace {

// The driver's standard output is the job log; its lines for the operator go to
// standard error.
void WriteOperatorNote(std::string_view line) {
  std::fprintf(stderr, "dialvane: %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

// Everything the port thread uses, built once and never destroyed: like every
// process-wide object of the driver it goes away with the process.
struct PortManagerObjects {
  PortManagerObjects(DriverState& state, Screen& screen, const PortConfig& config,
                     const MonitorReports& reports)
      : initializer(modem),
        port(Services(state, screen, config)),
        processor(Jobs(), JobServices{&port, WriteJobLog, &reports, WriteOperatorNote}) {
    port.port_index = state.port_index;
    start_directory = state.current_directory;
    parts.port = &port;
    parts.local_exit = &state.local_exit;
    parts.monitor_exit = &state.monitor_exit;
    parts.low_level_done = &state.low_level_done;
    parts.command_queue = &state.command_queue;
    parts.low_level_queue = &state.low_level_queue;
    parts.mailbox = &state.mailbox;
    parts.job_log = WriteJobLog;
    parts.select_port = [this, &reports](std::uint8_t index) {
      // No command asked for it: the start's selection has no request number.
      const JobServices services{&port, WriteJobLog, &reports, WriteOperatorNote};
      JobContext job(services, 0);
      SelectPortAndInitModem(job, &initializer, index);
    };
    parts.process_command = [this](const char* text, std::uint32_t request, std::uint8_t source,
                                   std::uint16_t tag) {
      return processor.ProcessCommand(text, request, source, tag);
    };
  }

  static ModemPortServices Services(DriverState& state, Screen& screen, const PortConfig& config) {
    ModemPortServices services;
    services.screen = &screen;
    services.address_of = [&config](unsigned number) {
      return config.AddressOf(number).value_or("");
    };
    services.save_port_number = [&config, &state](unsigned number) {
      state.selected_port_number = number;
      config.SavePortNumber(number);
    };
    services.stop_jobs = state.stop_jobs.Handle();
    return services;
  }

  CommandJobs Jobs() {
    CommandJobs jobs;
    jobs.init_modem = [this](JobContext& job) { InitModemOnPort(job, &initializer); };
    jobs.send_to = [this](JobContext& job, const SendToJob& message) {
      SendTo(job, modem, message);
    };
    jobs.call_to = [this](JobContext& job, const CallToJob& call) { CallTo(job, modem, call); };
    jobs.get_messages = [this](JobContext& job) { GetMessages(job, modem, messages); };
    jobs.get_history = [this](JobContext& job, const GetHistoryJob& command) {
      GetHistory(job, modem, history, command);
    };
    jobs.load_to = [this](JobContext& job, const LoadToJob& command) {
      // The history writer works inside its folder, so the process's current folder
      // is not where the driver was started: a relative file name means the latter.
      LoadTo(job, modem, program, command, start_directory);
    };
    jobs.select_port = [this](JobContext& job, const SelectPortJob& select) {
      SelectPortAndInitModem(job, &initializer, static_cast<std::uint8_t>(select.port_index));
    };
    return jobs;
  }

  ModemState modem;
  // The inbox job's message table, kept for the process like the job's other state.
  MessageTable messages;
  // The history download's buffer, likewise.
  HistoryBuffer history;
  std::filesystem::path start_directory;
  // The program image of the last "Load to", rebuilt from its file by each one.
  ProgramImage program;
  ModemInitializer initializer;
  ModemPort port;
  CommandProcessor processor;
  PortManagerParts parts;
};

}  // namespace

void StartPortManager(DriverState& state, Screen& screen, const PortConfig& config,
                      const MonitorReports& reports) {
  auto* objects = new PortManagerObjects(state, screen, config, reports);
  state.modem_port = &objects->port;
  try {
    std::thread([objects] { PortManager(objects->parts); }).detach();
  } catch (const std::system_error&) {
    common::Fatal("PortManager creation failure");
  }
}

}  // namespace dialvane
