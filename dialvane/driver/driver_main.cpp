#include "dialvane/driver/driver_main.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "common/command_line.h"
#include "common/cp1251.h"
#include "common/fatal.h"
#include "common/given_path.h"
#include "dialvane/core/history_writer.h"
#include "dialvane/core/monitor_reports.h"
#include "dialvane/core/transit_pipe.h"
#include "dialvane/driver/driver_options.h"
#include "dialvane/driver/driver_state.h"
#include "dialvane/driver/driver_status_report.h"
#include "dialvane/driver/exit_signals.h"
#include "dialvane/driver/file_manager.h"
#include "dialvane/driver/headless_front_end.h"
#include "dialvane/driver/main_server.h"
#include "dialvane/driver/message_box.h"
#include "dialvane/driver/single_instance.h"
#include "dialvane/driver/start_port_manager.h"
#include "dialvane/driver/status_board.h"
#include "dialvane/driver/status_folder.h"
#include "dialvane/driver/window_messages.h"
#include "dialvane/serial/port_config.h"
#include "dialvane/sync/process_message.h"

namespace dialvane {
namespace {

std::filesystem::path CurrentDirectory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::current_path(error);
  if (error || directory.empty()) common::Fatal("GetCurrentDirectory() failure #1");
  return directory;
}

// The config file's path as absolute: the history writer changes the current directory
// soon.
std::filesystem::path ConfigPath(const DriverOptions& options) {
  std::error_code error;
  std::filesystem::path path =
      std::filesystem::absolute(options.config.value_or(DefaultPortConfigPath()), error);
  if (error) common::Fatal("GetCurrentDirectory() failure #1");
  return path;
}

const char* Environment(const char* name) {
  return std::getenv(name);
}

template <typename Body>
void StartThread(Body body, const char* failure) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    common::Fatal(failure);
  }
}

}  // namespace

int RunDriver(int argc, char** argv, WindowedFrontEndFactory open_windows) {
  // The command line is answered before anything is touched: no file, no folder, no
  // window, no link.
  int exit_code = 0;
  const std::optional<common::CommandLine> line =
      common::ReadCommandLine(DriverCommandLineSyntax(), argc, argv, exit_code);
  if (!line) return exit_code;
  const DriverOptions options = DriverOptionsFrom(*line);
  if (options.config) {
    if (const std::optional<std::string> reason = common::UnreadableFileReason(*options.config)) {
      std::fprintf(stderr, "dialvane: --config %s: %s\n", options.config->string().c_str(),
                   reason->c_str());
      return common::kUsageExitCode;
    }
  }
  if (options.status) return PrintDriverStatus(DriverStatusPath(ConfigPath(options), Environment));
  common::InstallFatalScreen(WriteBoxToStandardError);
  BlockExitSignals();
  // Before the transit pipe takes standard output over.
  const int original_output = KeepOriginalOutput();

  // The windows, or their headless stand-ins; either installs its boxes.
  std::unique_ptr<FrontEnd> front_end;
  if (!options.headless && open_windows != nullptr) front_end = open_windows(argc, argv);
  if (!front_end) front_end = std::make_unique<HeadlessFrontEnd>();

  if (ProgramAlreadyRun()) {
    ShowMessageBox("Dialvane already run.");
    return 0;
  }

  // The process-wide objects: built here, in this order, and never destroyed; the
  // threads that use them run until the process ends.
  auto& state = *new DriverState;
  const std::filesystem::path config_path = ConfigPath(options);
  const auto& config = *new PortConfig(config_path);
  for (const std::string& warning : config.Warnings()) {
    std::fprintf(stderr, "dialvane: %s: %s\n", config_path.string().c_str(), warning.c_str());
  }
  state.port_index = static_cast<std::uint8_t>(config.PortNumber() - 1);
  state.selected_port_number = state.port_index + 1u;
  state.current_directory = CurrentDirectory();
  auto& status = *new DriverStatusBoard(
      DriverStatusPath(config_path, Environment),
      [&config](unsigned number) { return config.AddressOf(number).value_or(""); },
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  status.Start(state.selected_port_number);

  front_end->Build({state, options, config, original_output});
  MessageWindow& main_window = front_end->MainWindow();
  Screen& screen = front_end->WorkerScreen();

  MainServerParts server_parts{&state, options.monitor_command_line, main_window.Handle()};
  StartThread([server_parts] { MainServer(server_parts); }, "MainServer creation failure");
  state.main_server_ready.Wait();

  const auto& reports = *new MonitorReports(state.link, state.numbers);
  auto& pipe = *new TransitPipe(true);
  HistoryServices history_services;
  history_services.screen = &screen;
  history_services.archive_error = &front_end->ArchiveError();
  history_services.time_tick = [&reports](std::uint32_t count) { reports.TimeTick(count); };
  auto& writer = *new HistoryWriter(state.current_directory, history_services);

  FileManagerParts file_parts;
  file_parts.pipe = &pipe;
  file_parts.writer = &writer;
  file_parts.screen = &screen;
  file_parts.start_port_manager = [&] { StartPortManager(state, screen, config, reports, status); };
  file_parts.send_exit_ready = [&reports] { reports.ExitReady(); };
  file_parts.exit_ready = &state.exit_ready;
  file_parts.quit_loop = [&main_window](bool close_failed) {
    ProcessMessage(main_window, kUmQuitLoop, close_failed ? 1 : 0, 0);
  };
  StartThread([file_parts] { FileManager(file_parts); }, "FileManager creation failure");

  front_end->Start(!state.link.has_monitor());
  const std::uintptr_t archive_error = front_end->RunMessageLoop();
  front_end->AfterLoop();

  if (archive_error != 0) {
    ShowMessageBox(
        common::Utf8ToCp1251("Ошибка закрытия файла архива.\nВозможна потеря последних данных.")
            .c_str());
  }
  // The port thread has stopped: the file says the driver has ended.
  status.Stop();
  std::fflush(stderr);
  // The threads that never end (MainServer, MessageRequestor, the link and input
  // readers) still use the process-wide objects: the process ends without destroying
  // anything, as it would on the system it was written for.
  std::_Exit(0);
}

}  // namespace dialvane
