#pragma once
// The driver's own options, which come first on its command line; the words after
// them are the command line the monitor gives (" VelmoraMonitor <handle>").
//
//   dialvane [--headless] [--echo] [--config FILE] [--snapshot PNG] [VelmoraMonitor HANDLE]

#include <filesystem>
#include <optional>
#include <string>

namespace dialvane {

struct DriverOptions {
  bool headless = false;  // no windows even where a display is there
  bool echo = false;      // copy the high-level console to the terminal
  std::optional<std::filesystem::path> config;  // the port config file
  // Where the windows save a picture of the main window when the program ends, if it
  // is shown then (for demonstrations and tests).
  std::optional<std::filesystem::path> snapshot;
  std::string monitor_command_line;             // the remaining words, joined by blanks
  bool help = false;
};

// Throws std::invalid_argument with a message for an option it does not know (a word
// starting with "--" before the monitor's words) or one without its value.
DriverOptions ParseDriverOptions(int argc, const char* const* argv);

inline constexpr const char* kDriverUsage =
    "usage: dialvane [--headless] [--echo] [--config FILE] [--snapshot PNG]\n"
    "                [VelmoraMonitor HANDLE]\n"
    "  --headless     run without windows (the default where there is no display)\n"
    "  --echo         copy the high-level console to standard output\n"
    "  --config FILE  the port config file (default $XDG_CONFIG_HOME/dialvane/dialvane.ini)\n"
    "  --snapshot PNG with windows, save the main window as PNG when the program ends,\n"
    "                 if it is shown then\n"
    "Standalone and headless, each line of standard input is a typed command;\n"
    "the end of input, SIGTERM, SIGINT or SIGHUP ends the program.\n";

}  // namespace dialvane
