#include "dialvane/driver/driver_options.h"

#include <stdexcept>
#include <string_view>

namespace dialvane {

DriverOptions ParseDriverOptions(int argc, const char* const* argv) {
  DriverOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--headless") {
      options.headless = true;
    } else if (word == "--echo") {
      options.echo = true;
    } else if (word == "--config") {
      if (i + 1 >= argc) throw std::invalid_argument("--config needs a file name");
      options.config = argv[++i];
    } else if (word == "--snapshot") {
      if (i + 1 >= argc) throw std::invalid_argument("--snapshot needs a file name");
      options.snapshot = argv[++i];
    } else if (word == "--help" || word == "-h") {
      options.help = true;
    } else if (word.starts_with("--")) {
      throw std::invalid_argument("unknown option " + std::string(word));
    } else {
      break;
    }
  }
  // The monitor's words, and anything after them, are the command line it is judged by.
  for (; i < argc; ++i) {
    if (!options.monitor_command_line.empty()) options.monitor_command_line += ' ';
    options.monitor_command_line += argv[i];
  }
  return options;
}

}  // namespace dialvane
