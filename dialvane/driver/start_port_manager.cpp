#include "dialvane/driver/start_port_manager.h"

#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/fatal.h"
#include "dialvane/core/process_command.h"
#include "dialvane/core/transit_pipe.h"
#include "dialvane/driver/job_summary.h"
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
#include "dialvane/serial/job_stop.h"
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
                     const MonitorReports& reports, DriverStatusBoard& status_board)
      : status(status_board),
        initializer(modem),
        port(Services(state, screen, config)),
        processor(Jobs(), JobServices{&port, TappedJobLog(), &reports, WriteOperatorNote}) {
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
      const JobServices services{&port, TappedJobLog(), &reports, WriteOperatorNote};
      JobContext job(services, 0);
      Tracked(SummaryOf(SelectPortJob{index}),
              [&] { InitialisingJob([&] { SelectPortAndInitModem(job, &initializer, index); }); });
    };
    parts.process_command = [this](const char* text, std::uint32_t request, std::uint8_t source,
                                   std::uint16_t tag) {
      return processor.ProcessCommand(text, request, source, tag);
    };
  }

  ModemPortServices Services(DriverState& state, Screen& screen, const PortConfig& config) {
    ModemPortServices services;
    services.screen = &screen;
    services.address_of = [&config](unsigned number) {
      return config.AddressOf(number).value_or("");
    };
    services.save_port_number = [this, &config, &state](unsigned number) {
      state.selected_port_number = number;
      status.PortSelected(number);
      config.SavePortNumber(number);
    };
    services.stop_jobs = state.stop_jobs.Handle();
    services.call_changed = [this](bool) { TellModemCondition(); };
    return services;
  }

  // The job log as the jobs write it: every write also shows the tap its result tokens.
  JobLogWriter TappedJobLog() {
    return [this](std::string_view bytes) {
      result_tap.See(bytes);
      WriteJobLog(bytes);
    };
  }

  // Runs one job, telling the status board when it starts and how it ended.
  template <typename Body>
  void Tracked(JobSummary summary, Body body) {
    result_tap.Reset();
    status.JobStarted(std::move(summary));
    try {
      body();
    } catch (const JobStopped&) {
      // Whoever catches the stop ends the port's requests and logs it; its note is the
      // job's result.
      status.JobEnded(std::string(kJobStoppedText));
      throw;
    }
    status.JobEnded(result_tap.last());
  }

  // A job that opens a port or initialises the modem.
  template <typename Body>
  void InitialisingJob(Body body) {
    status.ModemChanged(ModemCondition::kInitialising);
    try {
      body();
    } catch (const JobStopped&) {
      // The initialisation did not finish: the modem is not ready.
      status.ModemChanged(ModemCondition::kFailed, std::string(kJobStoppedText));
      throw;
    }
    TellModemCondition();
  }

  // The modem as the port and the last initialisation leave it.
  void TellModemCondition() {
    if (!port.PortSelected()) {
      status.ModemChanged(ModemCondition::kNotOpen);
    } else if (!modem.error_text.empty()) {
      status.ModemChanged(ModemCondition::kFailed, modem.error_text);
    } else {
      status.ModemChanged(port.InCall() ? ModemCondition::kInCall : ModemCondition::kReady);
    }
  }

  CommandJobs Jobs() {
    CommandJobs jobs;
    jobs.init_modem = [this](JobContext& job) {
      Tracked(SummaryOf(InitModemJob{}),
              [&] { InitialisingJob([&] { InitModemOnPort(job, &initializer); }); });
    };
    jobs.send_to = [this](JobContext& job, const SendToJob& message) {
      Tracked(SummaryOf(message), [&] { SendTo(job, modem, message); });
    };
    jobs.call_to = [this](JobContext& job, const CallToJob& call) {
      Tracked(SummaryOf(call), [&] { CallTo(job, modem, call); });
    };
    jobs.get_messages = [this](JobContext& job) {
      Tracked(SummaryOf(GetMessagesJob{}), [&] { GetMessages(job, modem, messages); });
    };
    jobs.get_history = [this](JobContext& job, const GetHistoryJob& command) {
      Tracked(SummaryOf(command), [&] { GetHistory(job, modem, history, command); });
    };
    jobs.load_to = [this](JobContext& job, const LoadToJob& command) {
      // The history writer works inside its folder, so the process's current folder
      // is not where the driver was started: a relative file name means the latter.
      Tracked(SummaryOf(command), [&] { LoadTo(job, modem, program, command, start_directory); });
    };
    jobs.select_port = [this](JobContext& job, const SelectPortJob& select) {
      Tracked(SummaryOf(select), [&] {
        InitialisingJob([&] {
          SelectPortAndInitModem(job, &initializer, static_cast<std::uint8_t>(select.port_index));
        });
      });
    };
    return jobs;
  }

  DriverStatusBoard& status;
  // The result tokens of the job in hand.
  ResultTokenTap result_tap;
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
                      const MonitorReports& reports, DriverStatusBoard& status) {
  auto* objects = new PortManagerObjects(state, screen, config, reports, status);
  state.modem_port = &objects->port;
  try {
    std::thread([objects] { PortManager(objects->parts); }).detach();
  } catch (const std::system_error&) {
    common::Fatal("PortManager creation failure");
  }
}

}  // namespace dialvane
