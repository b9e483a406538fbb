// The driver's port thread on a real port for a few moments, as the demo shows it:
// it opens the port the config file selects, serves a few low-level console items
// (an AT command, a wrong baud rate whose noise stays hidden, the right one again),
// then a few typed commands through the command language, and stops. Prints the
// low-level console and the job log as they stand at the end.
//
//   port-session --config FILE
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "dialvane/core/process_command.h"
#include "dialvane/driver/memory_screen.h"
#include "dialvane/driver/port_manager.h"
#include "dialvane/modem/port_jobs.h"
#include "dialvane/serial/port_config.h"

namespace {

using namespace dialvane;

class SharedLog {
 public:
  void Append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    text_.append(bytes);
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// The job log as the history file shows it: records start on their own line, and the
// stop byte is left out.
std::string Readable(const std::string& log) {
  std::string out;
  for (const char c : log) {
    if (c == '\x01') {
      out += "[new record]";
    } else if (c != '\0') {
      out += c;
    }
  }
  return out;
}

void PrintIndented(const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    std::printf("    %s\n", line.c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--config") != 0) {
    std::fprintf(stderr, "usage: port-session --config FILE\n");
    return 2;
  }
  const PortConfig config(argv[2]);
  MemoryScreen screen;
  SharedLog log;

  const MonitorReports reports(
      [](monitorlink::DriverName name, std::span<const std::uint8_t>, std::uint32_t) {
        const std::string text(monitorlink::kDriverNames[name].name);
        std::printf("  to the monitor: %s\n", text.c_str());
      });
  ModemPortServices services;
  services.screen = &screen;
  services.address_of = [&config](unsigned number) {
    return config.AddressOf(number).value_or("");
  };
  services.save_port_number = [&config](unsigned number) { config.SavePortNumber(number); };
  ModemPort port(std::move(services));
  port.port_index = static_cast<std::uint8_t>(config.PortNumber() - 1);

  // The port alone: no modem initialisation runs on it.
  const JobServices job_services{&port, [&log](std::string_view bytes) { log.Append(bytes); },
                                 &reports};
  CommandJobs jobs;
  jobs.init_modem = [](JobContext& job) { InitModemOnPort(job, nullptr); };
  jobs.select_port = [](JobContext& job, const SelectPortJob& select) {
    SelectPortAndInitModem(job, nullptr, static_cast<std::uint8_t>(select.port_index));
  };
  CommandProcessor processor(jobs, job_services);

  CEvent local_exit, monitor_exit, low_level_done;
  CommandQueue command_queue(1), low_level_queue(1);
  CommandMailbox mailbox(0);
  PortManagerParts parts;
  parts.port = &port;
  parts.local_exit = &local_exit;
  parts.monitor_exit = &monitor_exit;
  parts.low_level_done = &low_level_done;
  parts.command_queue = &command_queue;
  parts.low_level_queue = &low_level_queue;
  parts.mailbox = &mailbox;
  parts.job_log = job_services.log;
  parts.select_port = [&job_services](std::uint8_t index) {
    JobContext job(job_services, 0);
    SelectPortAndInitModem(job, nullptr, index);
  };
  parts.process_command = [&processor](const char* text, std::uint32_t request, std::uint8_t source,
                                       std::uint16_t tag) {
    const std::uint16_t result = processor.ProcessCommand(text, request, source, tag);
    std::printf("  typed \"%s\": %s\n", text, result ? "run" : "refused");
    return result;
  };
  std::thread thread([&parts] { PortManager(parts); });

  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
  settle();
  std::printf(
      "  low-level items: AT+CGMI, baud rate 300 (the modem stays at 115200), AT, "
      "baud rate 115200\n");
  low_level_queue.Post(
      "\x03"
      "AT+CGMI\r",
      nullptr, 0, 0);
  settle();
  low_level_queue.Post(nullptr, nullptr, 0, 121);
  settle();
  low_level_queue.Post(
      "\x03"
      "AT\r",
      nullptr, 0, 0);
  settle();
  low_level_queue.Post(nullptr, nullptr, 0, 130);
  settle();
  std::printf("  status indicator: %s\n", screen.TextOf(kLowLevelStatus).value_or("-").c_str());
  low_level_done.Set();

  command_queue.Post("Init Modem", nullptr, 0, 115);
  command_queue.Post("Select Port COM97:", nullptr, 0, 0);
  command_queue.Post("Select Port COM3:", nullptr, 0, 0);
  command_queue.Post("Hello modem", nullptr, 0, 115);
  settle();
  settle();
  local_exit.Set();
  thread.join();

  std::printf("  the low-level console:\n");
  std::string console;
  for (const std::string& line : screen.Lines(Console::kLowLevel))
    console += line + "\n";
  PrintIndented(console);
  std::printf("  the job log:\n");
  PrintIndented(Readable(log.Text()));
  return 0;
}
