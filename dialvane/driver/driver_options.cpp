#include "dialvane/driver/driver_options.h"

namespace dialvane {

const common::CommandLineSyntax& DriverCommandLineSyntax() {
  static const common::CommandLineSyntax syntax{
      .program = "dialvane",
      .usage = "[OPTION]... [VelmoraMonitor HANDLE]\n--status [--config FILE]",
      .about =
          "The GSM modem driver: it carries out the monitor's commands on the modem of a\n"
          "serial port and keeps a job log in daily history files. The monitor starts it\n"
          "with the words VelmoraMonitor HANDLE; with any other command line it runs on\n"
          "its own, driven by the operator.",
      .options =
          {
              {"--headless", {}, {}, "run without windows (the default without a display)"},
              {"--echo", {}, {}, "copy the high-level console to standard output"},
              {"--config",
               {},
               "FILE",
               "the port config file, which must exist; without this\n"
               "option $XDG_CONFIG_HOME/dialvane/dialvane.ini, made\n"
               "when a port is selected"},
              {"--snapshot",
               {},
               "PNG",
               "with windows, save the main window as PNG when the\n"
               "program ends, if it is shown then"},
              {"--status",
               {},
               {},
               "print the status of the driver that runs (exit 0) or\n"
               "ran last (exit 3) from its status file, and end"},
          },
      .epilogue =
          "Standalone and headless, each line of standard input is a typed command; the\n"
          "end of input, SIGTERM, SIGINT or SIGHUP ends the program. The job log goes to\n"
          "the folder \"Dialvane History\" under the folder the driver was started in.\n"
          "\n"
          "Environment:\n"
          "  XDG_CONFIG_HOME    the folder of the default config file (else ~/.config)\n"
          "  RUNTIME_DIRECTORY  the folder of the status file dialvane.status (else\n"
          "                     $XDG_RUNTIME_DIR/dialvane, else the config file's folder)\n"
          "  VELMORA_LINK_DIR   the folder of the monitor link (else\n"
          "                     $XDG_RUNTIME_DIR/velmora-link, else /tmp/velmora-link-UID)\n"
          "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM\n"
          "                     where the windows go; without any, the driver is headless\n",
      .options_end = common::OptionsEnd::kFirstOperand,
  };
  return syntax;
}

DriverOptions DriverOptionsFrom(const common::CommandLine& line) {
  DriverOptions options;
  options.headless = line.Has("--headless");
  options.echo = line.Has("--echo");
  options.status = line.Has("--status");
  if (const std::optional<std::string> config = line.Value("--config")) options.config = *config;
  if (const std::optional<std::string> snapshot = line.Value("--snapshot")) {
    options.snapshot = *snapshot;
  }
  // The monitor's words, and anything after them, are the command line it is judged by.
  for (const std::string& word : line.operands) {
    if (!options.monitor_command_line.empty()) options.monitor_command_line += ' ';
    options.monitor_command_line += word;
  }
  return options;
}

DriverOptions ParseDriverOptions(int argc, const char* const* argv) {
  return DriverOptionsFrom(common::ParseCommandLine(DriverCommandLineSyntax(), argc, argv));
}

}  // namespace dialvane
