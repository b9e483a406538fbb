#pragma once
// The driver's own options, which come first on its command line; the first word that
// is not one of them starts the command line the monitor gives ("VelmoraMonitor
// <handle>"), which takes every word after it too.
//
//   dialvane [--headless] [--echo] [--config FILE] [--snapshot PNG] [VelmoraMonitor HANDLE]
//   dialvane --status [--config FILE]

#include <filesystem>
#include <optional>
#include <string>

#include "common/command_line.h"

namespace dialvane {

struct DriverOptions {
  bool headless = false;                        // no windows even where a display is there
  bool echo = false;                            // copy the high-level console to the terminal
  std::optional<std::filesystem::path> config;  // the port config file
  // Where the windows save a picture of the main window when the program ends, if it
  // is shown then (for demonstrations and tests).
  std::optional<std::filesystem::path> snapshot;
  std::string monitor_command_line;  // the remaining words, joined by blanks
  bool status = false;               // print the driver's status and end
};

// The driver's command line: its options, usage and --help text.
const common::CommandLineSyntax& DriverCommandLineSyntax();

DriverOptions DriverOptionsFrom(const common::CommandLine& line);

// Throws common::UsageError for an option it does not know (a word starting with "-"
// before the monitor's words) or one without its value. --help and --version are the
// caller's to look for first (see common::ReadCommandLine).
DriverOptions ParseDriverOptions(int argc, const char* const* argv);

}  // namespace dialvane
